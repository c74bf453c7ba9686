#pragma once

#include <windows.h>

#include "os/security_source.h"

namespace velaxis::os::win32 {

// The owner and DACL of the folder open at `handle` (opened with READ_CONTROL), read through the
// handle: GetSecurityInfo, never by name. Refuses a handle on a reparse point (4395) or on
// anything but a folder (ERROR_DIRECTORY).
Result<FolderSecurity> folder_security_of(HANDLE handle);

}  // namespace velaxis::os::win32
