#pragma once

namespace velaxis::os {

// Where the calling thread stands when processors are scarce. The event loops answer every
// connection, the GUI's /ping among them, with a few microseconds of work each; the blocking
// pool and the hash threads may number hundreds under a flood of requests. A loop must not
// queue behind them, so it runs above them: `responsive` for the loops, `background` for the
// blocking work.
//
// N.B. A responsive thread must never wait for a lock that background threads hold for long:
// they would get the processor last. The loops take only short locks (a loop's own queue, the
// recent lines for /logs), never the slot lock.
enum class ThreadPriority { responsive, background };

// Best effort; a failure leaves the thread as it was (a priority is a hint, nobody is told).
// Windows: above and below normal thread priority. POSIX: an unprivileged process cannot raise
// a thread, so `responsive` leaves it as it is and `background` lowers it to the idle policy;
// threads it starts inherit that (Windows threads do not: each sets its own).
void set_current_thread_priority(ThreadPriority priority) noexcept;

}  // namespace velaxis::os
