#pragma once

#include <chrono>

#include "os/clock.h"
#include "os/processes.h"
#include "process_identity/termination_outcome.h"

namespace velaxis::process_identity {

// Below this budget no termination is attempted: there would be no time to see it end.
inline constexpr std::chrono::milliseconds kMinimumTerminationBudget{20};
// How long the exit poll waits between two exit tests.
inline constexpr std::chrono::milliseconds kExitPollInterval{20};
inline constexpr std::uint32_t kTerminationExitCode = 1;

// Ends a started core within `budget`: asks for termination with exit code 1, then tests for its
// exit every 20 ms until it has exited or the budget is spent. Keeps its caller busy for at
// most the budget plus one poll interval and one exit test. The caller decides what happens to
// a core whose end was not confirmed.
TerminationOutcome terminate_child(os::Processes& processes, os::Clock& clock, const os::ProcessHandle& process,
                                   std::chrono::steady_clock::duration budget);

}  // namespace velaxis::process_identity
