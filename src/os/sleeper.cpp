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
  static SystemSleeper sleeper;
  return sleeper;
}

}  // namespace velaxis::os
