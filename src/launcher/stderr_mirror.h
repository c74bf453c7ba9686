#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/core_child.h"
#include "log/sink.h"
#include "os/clock.h"
#include "os/processes.h"
#include "os/threads.h"

namespace velaxis::launcher {

inline constexpr std::string_view kStderrMirrorThreadName = "core-stderr-mirror";
inline constexpr std::size_t kStderrReadSize = 8192;
inline constexpr std::string_view kStderrMirrorThreadFailed =
    "[ipc-out] [w4b] core stderr mirror thread could not be created; core diagnostics will be missing for this launch";

// How long a mirror goes on reading after its core has exited. What the core wrote before it
// ended is in the pipe by then; beyond it only another holder of the pipe's write end (a child
// that inherited the core's stderr and outlived it, a console host) could still write, and the
// mirror would wait for it for ever: a thread and a pipe per such holder.
inline constexpr std::chrono::seconds kStderrGraceAfterExit{2};
// How often a mirror looks whether its core still runs.
inline constexpr std::chrono::seconds kCoreExitCheckPeriod{1};

// The core's tagged lines reach helper.log at most at this rate (bytes per second, after a first
// burst): a core that floods its standard error would otherwise push the service's own records
// (decision records, "[scm]" and watchdog lines) out of the three files within seconds. Every
// line still reaches the recent lines; what the rate refused is counted in one line a second.
inline constexpr std::uint64_t kCoreFileBytesPerSecond = 16 * 1024;
inline constexpr std::uint64_t kCoreFileBurstBytes = 256 * 1024;
inline constexpr std::chrono::seconds kCoreFileRefusedReportPeriod{1};

// What a mirror needs to learn that its core has exited: the core, opened for the mirror alone.
struct CoreExitWatch {
  os::Processes& processes;
  os::ProcessHandle core;  // synchronize access at least
  os::Clock& clock;
};

// Copies every line the core writes to standard error into the log (the log channel), unchanged: the LF
// and one CR right before it removed, a final line without LF kept whole, a line longer than
// kMaxMessageBytes cut with a mark (see StderrLines), so that what the core writes never costs
// more memory than that. Ends at the end of the data, at a line that is not valid UTF-8, at a
// read error other than an interruption, or, with a watch, kStderrGraceAfterExit after the
// core was seen to have exited (what was read then of an unfinished line is its final line).
// Runs on the calling thread until then; the read end is left to the caller to close.
// With a watch, the tagged lines reach helper.log within kCoreFileBytesPerSecond.
void mirror_stderr(os::PipeReadEnd& pipe, log::Sink& log, CoreExitWatch* watch = nullptr);

// "[ipc-out] [core-stderr] N tagged lines (B bytes) of the core's standard error were not written
// to helper.log: over 16384 bytes a second".
std::string core_lines_refused_line(std::uint64_t lines, std::uint64_t bytes);

// Takes the stderr read end out of `child` and starts the "core-stderr-mirror" thread that runs
// mirror_stderr on it, watching the core's exit, and then closes it. Does nothing when the read
// end was already taken. When the thread cannot be started the one kStderrMirrorThreadFailed
// line goes to the log and the read end is closed at once, so the core's later writes fail
// instead of filling the pipe and blocking it. Never fails towards the caller. `log`, `threads`,
// `processes` and `clock` must outlive the thread (the process-wide ones do); nothing waits
// for it.
void start_stderr_mirror(CoreChild& child, os::Processes& processes, os::Clock& clock, os::Threads& threads,
                         log::Sink& log) noexcept;

}  // namespace velaxis::launcher
