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

// Told once about a thread whose body let an exception escape: the thread's name and the
// exception's text ("unknown exception" when it is not a std::exception). Runs on that thread,
// as its last act; an exception it throws itself is swallowed.
using EscapedException = std::function<void(std::string_view thread, std::string_view what)>;

// The platform's threads. A body that throws (an allocation failure in a mirror, say) ends its
// own thread only: the exception is caught at the thread's edge and reported through `report`,
// where it would otherwise end the process through std::terminate.
class SystemThreads final : public Threads {
 public:
  explicit SystemThreads(EscapedException report = {}) : report_(std::move(report)) {}
  Result<void> start_detached(std::string name, std::function<void()> body) override;

 private:
  EscapedException report_;  // shared by the threads; never changed after construction
};

// SystemThreads that report to nobody: for tools and tests. The service makes its own, which
// reports to its log.
Threads& system_threads();

// Names the calling thread; failures are ignored (a name is a debugging aid).
void set_current_thread_name(std::string_view name);

}  // namespace velaxis::os
