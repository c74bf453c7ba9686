#pragma once

// The operator tool's help texts: one for the tool, one per command.

#include <optional>
#include <string_view>

namespace velaxis::ctl {

std::string_view tool_help();
// Absent for a name that is no command.
std::optional<std::string_view> command_help(std::string_view command);

}  // namespace velaxis::ctl
