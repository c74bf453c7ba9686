#pragma once

#include <chrono>

namespace velaxis::owner {

// now + budget, saturated at the clock's end: a caller may pass duration::max() for "no limit".
// A budget of zero or less is a deadline that has already come.
inline std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                            std::chrono::steady_clock::duration budget) {
  using Clock = std::chrono::steady_clock;
  if (budget <= Clock::duration::zero()) return now;
  if (budget > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + budget;
}

}  // namespace velaxis::owner
