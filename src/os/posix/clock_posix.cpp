#include <time.h>

#include "os/clock.h"

namespace velaxis::os {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }
  std::int64_t filetime_now() override {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return kUnixEpochFiletime + static_cast<std::int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
  }
};

}  // namespace

Clock& system_clock() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const clock = new SystemClock;
  return *clock;
}

}  // namespace velaxis::os
