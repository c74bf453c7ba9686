#pragma once

#include <chrono>

namespace velaxis::os {

// Putting the calling thread to sleep, injected beside the clock so that polling loops are
// tested without waiting: a test's sleeper returns when the test has moved its clock on.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

Sleeper& system_sleeper();

}  // namespace velaxis::os
