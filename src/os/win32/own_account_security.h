#pragma once

#include <windows.h>

#include <memory>

#include "os/error.h"

namespace velaxis::os::win32 {

struct LocalFreeDeleter {
  void operator()(void* p) const noexcept { ::LocalFree(p); }
};

// A self-relative security descriptor allocated by the system (LocalFree).
using OwnedSecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

// A security descriptor for objects only this process's account may use: owner and the single
// access-allowed entry of a protected DACL are the user SID of the process token (LocalSystem
// for the service). Without it, a named pipe created by LocalSystem would let Everyone and the
// anonymous account read it.
Result<OwnedSecurityDescriptor> own_account_only_descriptor();

// The user SID of the process token in its string form ("S-1-5-18").
Result<std::wstring> process_user_sid_string();

}  // namespace velaxis::os::win32
