/*
 * Writes and deletes one registry key under HKEY_LOCAL_MACHINE that describes an event source.
 * Both functions build the key's path through key_path, so a registration is found again only
 * under the same name. No state is kept between calls, and each failure comes back as an OsError.
 */
#include <windows.h>

#include "event_source_registration_win32.h"
#include "os/utf8.h"

namespace velaxis::ctl {

namespace {

constexpr wchar_t kApplicationLog[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// A name that is not valid UTF-8 fails here, before the registry is touched.
os::Result<std::wstring> key_path(const std::string& name) {
  auto wide = os::utf8_to_wide(name);
  if (!wide) return std::unexpected(os::make_os_error(ERROR_INVALID_PARAMETER, "the service name is not valid UTF-8"));
  return std::wstring(kApplicationLog) + *wide;
}

}  // namespace

os::Result<void> register_event_source(const std::string& name, const std::string& exe_path) {
  auto path = key_path(name);
  if (!path) return std::unexpected(path.error());
  auto exe = os::utf8_to_wide(exe_path);
  if (!exe) return std::unexpected(os::make_os_error(ERROR_INVALID_PARAMETER, "the executable's path is not valid UTF-8"));
  HKEY key = nullptr;
  // Opens the key when it already exists, which is what lets a second registration overwrite the
  // first. Registry calls return their error code directly, so it is converted from status and not
  // from the last error.
  LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(os::os_error_from_code(static_cast<std::uint32_t>(status)));
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  // The size is in bytes and counts the terminating null: a path of 20 UTF-16 units is stored as
  // 42 bytes.
  status = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(exe->c_str()),
                            static_cast<DWORD>((exe->size() + 1) * sizeof(wchar_t)));
  // The second write must not replace the first one's error in status; the key is closed either
  // way.
  if (status == ERROR_SUCCESS) {
    status = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
  }
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::unexpected(os::os_error_from_code(static_cast<std::uint32_t>(status)));
  return {};
}

os::Result<void> remove_event_source(const std::string& name) {
  auto path = key_path(name);
  if (!path) return std::unexpected(path.error());
  const LSTATUS status = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path->c_str());
  // An absent key counts as removed, so removal can be repeated.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return std::unexpected(os::os_error_from_code(static_cast<std::uint32_t>(status)));
  }
  return {};
}

}  // namespace velaxis::ctl
