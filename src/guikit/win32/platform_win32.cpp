/*
 * Looks up three facts about the running process: its pid with creation time, the ProgramData
 * folder and its user's SID. The functions share no state and may be called in any order; each
 * returns the value or an error message. What Windows allocates or opens goes into a unique_ptr
 * before the next step that can fail, so early returns release it.
 */
#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <memory>
#include <vector>

#include "guikit/platform.h"
#include "os/error.h"
#include "os/utf8.h"

namespace velaxis::guikit {

std::expected<SelfIdentity, std::string> read_self_identity() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    return std::unexpected("GetProcessTimes: " + os::last_os_error().message);
  }
  // The cast must come before the shift, since a 32-bit value cannot be shifted by 32. High 1 and
  // low 2 give 4294967298.
  return SelfIdentity{::GetCurrentProcessId(),
                      (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime};
}

std::expected<std::string, std::string> known_program_data() {
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &raw);
  // Owned before the result is checked, because the buffer must be freed even when the call fails.
  std::unique_ptr<wchar_t, decltype(&::CoTaskMemFree)> path(raw, &::CoTaskMemFree);
  if (FAILED(hr) || raw == nullptr) {
    return std::unexpected("SHGetKnownFolderPath(FOLDERID_ProgramData) failed with " +
                           std::to_string(static_cast<unsigned long>(hr)));
  }
  auto text = os::wide_to_utf8(raw);
  if (!text) return std::unexpected(std::string("the ProgramData path is not valid Unicode"));
  return std::move(*text);
}

std::expected<std::string, std::string> own_user_sid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return std::unexpected("OpenProcessToken: " + os::last_os_error().message);
  }
  std::unique_ptr<void, decltype(&::CloseHandle)> token(raw, &::CloseHandle);
  // The first call passes no buffer and is expected to fail; it only reports the size needed, so
  // size is tested instead of its return value.
  DWORD size = 0;
  ::GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::unexpected("GetTokenInformation: " + os::last_os_error().message);
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(raw, TokenUser, buffer.data(), size, &size)) {
    return std::unexpected("GetTokenInformation: " + os::last_os_error().message);
  }
  // User.Sid points into buffer, which must outlive the conversion below.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  LPWSTR sid = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &sid)) {
    return std::unexpected("ConvertSidToStringSidW: " + os::last_os_error().message);
  }
  std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(sid, &::LocalFree);
  auto text = os::wide_to_utf8(sid);
  if (!text) return std::unexpected(std::string("the SID is not valid Unicode"));
  return std::move(*text);
}

}  // namespace velaxis::guikit
