#pragma once

#include <string>
#include <vector>

namespace velaxis::test_core {

// Runs the program for its argv (UTF-8, argv[0] first) and returns the exit code.
int run(const std::vector<std::string>& argv);

}  // namespace velaxis::test_core
