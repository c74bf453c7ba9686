#pragma once

#include <chrono>
#include <cstddef>

namespace velaxis::watchdog {

// The loop's pace and the confirmation window.
struct Periods {
  std::chrono::seconds first_round_delay;
  std::chrono::seconds round_gap;  // from the end of one round to the next
  std::chrono::seconds confirmation_window;
};

// The service's periods, fixed in the build.
inline constexpr std::chrono::seconds kFirstRoundDelay{60};
inline constexpr std::chrono::seconds kRoundGap{30};
inline constexpr std::chrono::seconds kConfirmationWindow{30};
inline constexpr Periods kPeriods{kFirstRoundDelay, kRoundGap, kConfirmationWindow};

inline constexpr std::chrono::seconds kObservationFreshness{300};  // exactly this old is still fresh

// A round waits this long at most for one access to a file of the GUI's (an open, a read, the
// folder checks on the way); the pre-shutdown pass makes two, well inside its 5 s. And at most
// this many such accesses exist at once, abandoned ones included.
inline constexpr std::chrono::milliseconds kFileAccessBound{1000};
inline constexpr std::size_t kMaxFileAccesses = 4;

}  // namespace velaxis::watchdog
