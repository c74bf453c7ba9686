#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "os/error.h"

namespace velaxis::os {

// Starting named threads. Behind an interface because the logic has paths for a thread that
// cannot be started, which tests must be able to provoke.
class Threads {
 public:
  virtual ~Threads() = default;
  // Starts a detached thread with the default stack size, named `name` (SetThreadDescription /
  // pthread_setname_np; an empty name leaves it unnamed), running `body`. On failure nothing
  // runs and `body` is dropped.
  virtual Result<void> start_detached(std::string name, std::function<void()> body) = 0;
};

Threads& system_threads();

// Names the calling thread; failures are ignored (a name is a debugging aid).
void set_current_thread_name(std::string_view name);

}  // namespace velaxis::os
