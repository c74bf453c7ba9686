#pragma once

#include <chrono>

namespace velaxis::watchdog {

// The loop's pace and the decision's windows, fixed in the build.
inline constexpr std::chrono::seconds kFirstRoundDelay{60};
inline constexpr std::chrono::seconds kRoundGap{30};          // from the end of one round to the next
inline constexpr std::chrono::seconds kConfirmationWindow{30};
inline constexpr std::chrono::seconds kObservationFreshness{300};  // exactly this old is still fresh

}  // namespace velaxis::watchdog
