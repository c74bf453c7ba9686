#pragma once

// What the kit asks of the system about the GUI itself.

#include <expected>
#include <string>

#include "guikit/client.h"

namespace velaxis::guikit {

// This process: its id and its creation FILETIME (GetProcessTimes of GetCurrentProcess()),
// exactly as the service reads it for the pid.
std::expected<SelfIdentity, std::string> read_self_identity();

// FOLDERID_ProgramData as the system gives it: the folder the service's ProgramData names. Not
// the GUI's own environment variable, which a user can change.
std::expected<std::string, std::string> known_program_data();

// The SID of this process's user, in string form (S-1-5-21-...).
std::expected<std::string, std::string> own_user_sid();

}  // namespace velaxis::guikit
