#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace velaxis::os {

// FILETIME of 1970-01-01T00:00:00Z: 100-ns units since 1601-01-01 UTC.
inline constexpr std::int64_t kUnixEpochFiletime = 116444736000000000;

// Time as the logic sees it; injected so that budgets, deadlines and timestamps are tested
// without sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
  // The most precise wall clock (GetSystemTimePreciseAsFileTime): 100-ns units since
  // 1601-01-01 UTC, as a signed 64-bit number.
  virtual std::int64_t filetime_now() = 0;

  // Blocks on `cv`, whose `lock` the caller holds, until `ready()` (looked at with the lock held,
  // at least on each notification) or until the monotonic time reaches `deadline`; returns
  // ready(). The system clocks' monotonic time is std::chrono::steady_clock's, so they wait on
  // that; a test's clock lets the deadline come only when the test moves it there.
  virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          std::chrono::steady_clock::time_point deadline, const std::function<bool()>& ready) {
    return cv.wait_until(lock, deadline, ready);
  }
};

Clock& system_clock();

// now + budget, saturated at the clock's end: a caller may pass duration::max() for "no limit".
// A budget of zero or less is a deadline that has already come.
inline std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                            std::chrono::steady_clock::duration budget) {
  using Steady = std::chrono::steady_clock;
  if (budget <= Steady::duration::zero()) return now;
  if (budget > Steady::time_point::max() - now) return Steady::time_point::max();
  return now + budget;
}

// What is left until `deadline` on `clock`; zero once it has come.
inline std::chrono::steady_clock::duration remaining(Clock& clock, std::chrono::steady_clock::time_point deadline) {
  const auto now = clock.monotonic_now();
  return now >= deadline ? std::chrono::steady_clock::duration::zero() : deadline - now;
}

}  // namespace velaxis::os
