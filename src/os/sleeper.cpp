#include "os/sleeper.h"

#include <thread>

namespace velaxis::os {
namespace {

class SystemSleeper final : public Sleeper {
 public:
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Sleeper& system_sleeper() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const sleeper = new SystemSleeper;
  return *sleeper;
}

}  // namespace velaxis::os
