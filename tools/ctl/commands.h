#pragma once

// The operator tool's commands (Windows): each returns the tool's exit code (exit_codes.h).

#include <string>
#include <vector>

namespace velaxis::ctl {

struct Invocation {
  bool json = false;
  std::string service_name;
  std::string command;
  std::vector<std::string> args;  // after the command's name
};

int run_command(const Invocation& invocation);

}  // namespace velaxis::ctl
