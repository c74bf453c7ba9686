#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velaxis::launcher {

// One argument written so that the Windows argument parser (CommandLineToArgvW, the C runtime)
// gives it back unchanged: enclosed in double quotes when it is empty or holds a blank or a
// tab; each double quote preceded by a backslash; a run of backslashes doubled before a double
// quote and before the closing quote. Other backslashes stay as they are.
std::string quote_argument(std::string_view arg);

// The core's command line: the program path in double quotes, one blank, the quoted argument.
// The path is the caller's text as it is (a Windows file name cannot hold a double quote).
std::string core_command_line(std::string_view path, std::string_view arg);

// How many UTF-16 units `text` (UTF-8) takes: one per code point, two beyond the BMP.
std::size_t utf16_units(std::string_view text) noexcept;

}  // namespace velaxis::launcher
