#pragma once

// One named-pipe layer that the shared pipe cases run on: the fake, and on Windows the adapter.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/named_pipes.h"

namespace velaxis::test {

class PipesWorld {
 public:
  virtual ~PipesWorld() = default;
  virtual os::NamedPipes& pipes() = 0;
  // A pipe name that nothing else uses.
  virtual std::string fresh_name() = 0;
  // Why a second first instance of a name is not refused here; empty when it is.
  virtual std::string why_first_instance_is_not_enforced() const = 0;
};

struct PipesWorldMaker {
  std::string name;  // a test name part: letters and digits only
  bool fake = false;
  std::function<std::unique_ptr<PipesWorld>()> make;
};

// The fake, and the platform's adapter where there is one.
std::vector<PipesWorldMaker> pipes_worlds();

}  // namespace velaxis::test
