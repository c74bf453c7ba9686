#pragma once

// The product's folder under ProgramData, created with the access list the installer names, so
// that the GUI (an ordinary user) can create its lock and marker there while the folder and the
// service's logs stay out of its reach. Windows only.

#include <string>

#include "os/error.h"

namespace velaxis::ctl {

// Creates `dir` and its "sessions" folder under the DACL of `sddl` (a security descriptor string
// with a D: part), or puts that DACL on them when they exist. Files already in them keep theirs.
os::Result<void> prepare_data_folder(const std::string& dir, const std::string& sddl);

}  // namespace velaxis::ctl
