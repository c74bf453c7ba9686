/*
 * Reads the user SID from the process token as text, then splices that text into an SDDL string
 * that Windows turns into the descriptor. If either stage fails, its Win32 error is returned and
 * no descriptor.
 */
#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "os/win32/handle.h"
#include "os/win32/own_account_security.h"

namespace velaxis::os::win32 {

Result<std::wstring> process_user_sid_string() {
  HANDLE raw = nullptr;
  // The process token, not the thread's: a thread that is impersonating still gets the process's
  // own account.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::unexpected(last_os_error());
  const UniqueHandle token(raw);

  // Sizing call: it is expected to fail, so only a size left at zero counts as an error.
  DWORD needed = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  if (needed == 0) return std::unexpected(last_os_error());
  // DWORD-aligned storage: TOKEN_USER holds a pointer and the SID follows it.
  std::vector<DWORD> storage((needed + sizeof(DWORD) - 1) / sizeof(DWORD));
  if (!::GetTokenInformation(token.get(), TokenUser, storage.data(), needed, &needed)) {
    return std::unexpected(last_os_error());
  }
  // `User.Sid` points into `storage`, which must therefore outlive the conversion below.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(storage.data());

  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return std::unexpected(last_os_error());
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

Result<OwnedSecurityDescriptor> own_account_only_descriptor() {
  auto sid = process_user_sid_string();
  if (!sid) return std::unexpected(sid.error());
  // O: owner; D:P a protected DACL (nothing inherited) with one entry: generic all for the user.
  const std::wstring sddl = L"O:" + *sid + L"D:P(A;;GA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return std::unexpected(last_os_error());
  }
  // The caller now owns the system's allocation, freed by LocalFreeDeleter.
  return OwnedSecurityDescriptor(descriptor);
}

}  // namespace velaxis::os::win32
