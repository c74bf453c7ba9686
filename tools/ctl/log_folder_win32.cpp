/*
 * Reads a byte range of a file in the log folder, opening and closing it on each call, so no
 * handle is held between polls and a name leads to whatever file carries it now.
 */
#include <windows.h>

#include <algorithm>

#include "log_folder.h"
#include "os/utf8.h"

namespace velaxis::ctl {

std::optional<std::string> Win32LogFolder::read(std::string_view name, std::uint64_t offset, std::uint64_t max) {
  auto path = os::utf8_to_wide(dir_ + "\\" + std::string(name));
  if (!path) return std::nullopt;
  // Full sharing: the service must stay free to rename and delete the file while we read it.
  HANDLE file = ::CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  bool ok = ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != FALSE;
  // An offset at or past the end gives an empty string, not an absent one; LogFollower stops
  // reading on it. A 1 MiB request takes up to 16 full buffers.
  while (ok && out.size() < max) {
    char buffer[65536];
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(sizeof buffer, max - out.size()));
    DWORD got = 0;
    ok = ::ReadFile(file, buffer, want, &got, nullptr) != FALSE;
    if (!ok || got == 0) break;
    out.append(buffer, got);
  }
  ::CloseHandle(file);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace velaxis::ctl
