#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "os/clock.h"
#include "os/process_identity.h"
#include "os/processes.h"

namespace velaxis::process_identity {

// Whether a process named by its identity still runs. unknown: the system would not say
// (no access, a failed query); callers treat it as "may be alive".
enum class ProcessLiveness { alive, gone, unknown };

std::string_view to_string(ProcessLiveness liveness) noexcept;

// Opens the pid with limited-query rights only and compares its creation time. A pid that names
// no process, or names one created at another time (the pid was reused), is gone; so is the
// process itself once it has exited, though a handle held elsewhere keeps it openable. Never
// waits.
ProcessLiveness check_liveness(os::Processes& processes, os::ProcessIdentity process);

// The creation FILETIME as one number; absent when the query fails.
std::optional<std::uint64_t> process_creation_time(os::Processes& processes, const os::ProcessHandle& process);

// Waits for the process to exit until `deadline` (whole milliseconds of what remains, rounded
// down; nothing when it has passed). True only when the process was seen to exit.
bool wait_for_exit_until(os::Processes& processes, os::Clock& clock, const os::ProcessHandle& process,
                         std::chrono::steady_clock::time_point deadline);

}  // namespace velaxis::process_identity
