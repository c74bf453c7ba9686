#pragma once

#include <chrono>
#include <cstdint>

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
};

Clock& system_clock();

}  // namespace velaxis::os
