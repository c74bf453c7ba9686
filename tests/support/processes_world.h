#pragma once

// One process layer that the shared process cases run on: the fake, and the platform's adapter
// with the real test core.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/processes.h"

namespace velaxis::test {

class ProcessesWorld {
 public:
  virtual ~ProcessesWorld() = default;
  virtual os::Processes& processes() = 0;
  // A child created with every right, running the test core's `script` ("run" runs until it is
  // ended, "exit:N" exits by itself with N). The world ends it when it goes.
  virtual const os::ProcessHandle& start(std::string_view script) = 0;
};

struct ProcessesWorldMaker {
  std::string name;  // a test name part: letters and digits only
  bool fake = false;
  std::function<std::unique_ptr<ProcessesWorld>()> make;
};

std::vector<ProcessesWorldMaker> processes_worlds();

}  // namespace velaxis::test
