#pragma once

#include <sys/types.h>

#include <string>

#include "os/security_source.h"

namespace velaxis::os::posix {

// The owner and a list made up from the mode bits of the folder open at `fd`, as
// system_security_source() describes them.
Result<FolderSecurity> folder_security_of(int fd);

// The SID the made-up lists give a uid: "S-1-5-18" for root, "S-1-5-21-0-0-0-<uid>" otherwise.
std::string account_of(uid_t uid);

}  // namespace velaxis::os::posix
