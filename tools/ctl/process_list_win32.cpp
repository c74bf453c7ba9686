/*
 * Takes one snapshot of the system's processes and walks it into a list of pid and parent pid
 * pairs, or returns an error if the walk breaks off.
 */
#include <windows.h>
#include <tlhelp32.h>

#include "os/win32/handle.h"
#include "process_list_win32.h"

namespace velaxis::ctl {

os::Result<std::vector<ProcessEntry>> process_list() {
  os::win32::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return std::unexpected(os::last_os_error());
  std::vector<ProcessEntry> entries;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    entries.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
  }
  // The walk ends with ERROR_NO_MORE_FILES; anything else cut the list short.
  if (const DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES) return std::unexpected(os::os_error_from_code(code));
  return entries;
}

}  // namespace velaxis::ctl
