#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velaxis::os {

// Splits a Windows command line into argv the way the Microsoft C runtime does (the rules of
// "Parsing C++ command-line arguments", as CommandLineToArgvW applies them): the first item is
// the program name, in which double quotes only group and backslashes are plain; in the other
// items a blank or a tab outside quotes ends the item, 2n backslashes before a double quote give
// n backslashes and the quote opens or closes a quoted part, 2n+1 give n backslashes and a
// literal quote, backslashes before anything else are plain, and "" inside a quoted part is a
// literal quote. Natively this is how a command line built for CreateProcessW becomes argv.
std::vector<std::string> split_command_line(std::string_view command_line);

}  // namespace velaxis::os
