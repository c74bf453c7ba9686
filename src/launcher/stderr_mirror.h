#pragma once

#include <cstddef>
#include <string_view>

#include "launcher/core_child.h"
#include "log/channel.h"
#include "os/processes.h"
#include "os/threads.h"

namespace velaxis::launcher {

inline constexpr std::string_view kStderrMirrorThreadName = "core-stderr-mirror";
inline constexpr std::size_t kStderrReadSize = 8192;
inline constexpr std::string_view kStderrMirrorThreadFailed =
    "[ipc-out] [w4b] core stderr mirror thread could not be created; core diagnostics will be missing for this launch";

// Copies every line the core writes to standard error into the log channel, unchanged: the LF
// and one CR right before it removed, a final line without LF kept whole, a line longer than
// kMaxMessageBytes cut with a mark (see StderrLines), so that what the core writes never costs
// more memory than that. Ends at the end of
// the data, at a line that is not valid UTF-8, or at a read error other than an interruption.
// Runs on the calling thread until then; the read end is left to the caller to close.
void mirror_stderr(os::PipeReadEnd& pipe, log::LogChannel& log);

// Takes the stderr read end out of `child` and starts the "core-stderr-mirror" thread that runs
// mirror_stderr on it and then closes it. Does nothing when the read end was already taken.
// When the thread cannot be started the one kStderrMirrorThreadFailed line goes to the log and
// the read end is closed at once, so the core's later writes fail instead of filling the pipe
// and blocking it. Never fails towards the caller. `log` and `threads` must outlive the thread
// (the process-wide ones do); nothing waits for it.
void start_stderr_mirror(CoreChild& child, os::Threads& threads, log::LogChannel& log) noexcept;

}  // namespace velaxis::launcher
