#include <windows.h>

#include "elevation_win32.h"

namespace velaxis::ctl {

bool runs_as_administrator() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators)) {
    return false;
  }
  // A filtered token (an administrator at an ordinary prompt) has the group for denial only,
  // and CheckTokenMembership answers false for it: exactly "not elevated".
  BOOL member = FALSE;
  const BOOL checked = ::CheckTokenMembership(nullptr, administrators, &member);
  ::FreeSid(administrators);
  return checked && member;
}

}  // namespace velaxis::ctl
