#pragma once

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

namespace velaxis::test {

// Gives the test's own folder a protected DACL written in SDDL (through its name: the folder is
// the test's). Under Wine the list becomes Unix mode bits: only what the owner, the group and
// others may do survives, so "(A;OICI;FA;;;WD)" makes the folder one that others may write.
// Returns the system's error code, 0 on success.
inline DWORD set_folder_dacl(const std::wstring& folder, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    return ::GetLastError();
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  DWORD rc = ERROR_INVALID_SECURITY_DESCR;
  if (::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    rc = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 dacl, nullptr);
  }
  ::LocalFree(descriptor);
  return rc;
}

// SYSTEM and Everyone in full control: a folder anyone may put a DLL in.
inline constexpr wchar_t kEveryoneMayWrite[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;WD)";

}  // namespace velaxis::test
