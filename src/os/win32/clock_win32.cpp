#include <windows.h>

#include "os/clock.h"

namespace velaxis::os {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }
  std::int64_t filetime_now() override {
    FILETIME ft{};
    ::GetSystemTimePreciseAsFileTime(&ft);
    ULARGE_INTEGER v{};
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    return static_cast<std::int64_t>(v.QuadPart);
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
