/*
 * Asks this process's token for its user and turns the binary SID into text; each failure on the
 * way gives an empty string.
 */
#pragma once

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "os/utf8.h"
#include "os/win32/handle.h"

namespace velaxis::test {

// The string SID of this process's user, whose hive is loaded under HKEY_USERS.
inline std::string current_user_sid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  os::win32::UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  // The call above passes no buffer and only fetches the size, which includes the SID that
  // TOKEN_USER points to.
  std::vector<std::byte> buf(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) return {};
  std::string sid = os::wide_to_utf8(text).value_or("");
  ::LocalFree(text);
  return sid;
}

}  // namespace velaxis::test
