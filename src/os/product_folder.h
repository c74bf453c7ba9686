#pragma once

#include <string_view>

namespace velaxis::os {

// The product's folder under ProgramData: helper.log, and the GUI's lock files and marker. The
// service's log, the watchdog, the GUI kit and the tools all name it from here.
inline constexpr std::string_view kProductFolderName = "Velaxis";

}  // namespace velaxis::os
