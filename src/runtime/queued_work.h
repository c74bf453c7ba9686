#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "os/clock.h"

namespace velaxis::runtime {

// Why work handed to the blocking pool produced no result.
struct BlockingFailure {
  enum class Kind {
    failed,     // it threw
    dropped,    // the pool shut down before a thread took it
    expired,    // it waited in the queue past its budget and was not started
    stopped,    // its caller withdrew it before it started: the server is stopping
    abandoned,  // its caller withdrew it before it started: nobody waits for the answer any more
  };
  Kind kind = Kind::failed;
  std::string message;  // the exception's text, or why the work was not run
};

// One piece of work on its way through the pool's queue, shared by the caller and the pool.
// While it waits for a thread its caller may withdraw it (its client went away, the server
// stops), and a thread that takes it after its queue deadline does not start it: work that has
// waited that long answers a question nobody is asking any more, and a stale request must never
// act (a stale /stop would stop a newer core). Once started it runs to its end.
//
// Withdrawal completes the caller's wait at once with the failure, whether or not a thread is
// free, so a pool whose every thread is stuck holds no caller beyond its budget.
class QueuedWork {
 public:
  // Work without a deadline: only its caller can keep it from starting.
  QueuedWork() = default;
  // `deadline` on `clock`'s monotonic time.
  QueuedWork(os::Clock& clock, std::chrono::steady_clock::time_point deadline) : clock_(&clock), deadline_(deadline) {}
  QueuedWork(const QueuedWork&) = delete;
  QueuedWork& operator=(const QueuedWork&) = delete;

  std::chrono::steady_clock::time_point deadline() const noexcept { return deadline_; }

  // From the caller's side. True when the work had not started: it never will, and the wait
  // for it has completed with `failure`. False once a thread started it, or it ended.
  bool withdraw(BlockingFailure failure) {
    if (!leave_queue(State::withdrawn)) return false;
    auto complete = std::move(complete_);
    if (complete) complete(std::move(failure));
    return true;
  }

  // The pool's side, used by async_run_queued.
  enum class Start { run, withdrawn, expired };
  // Called by the thread that took the work: `run` moves it to running (the work then belongs
  // to that thread); `expired` leaves it withdrawn, for that thread to complete the wait.
  Start start() {
    const bool late = clock_ != nullptr && deadline_ != std::chrono::steady_clock::time_point::max() &&
                      clock_->monotonic_now() >= deadline_;
    if (!leave_queue(late ? State::withdrawn : State::running)) return Start::withdrawn;
    return late ? Start::expired : Start::run;
  }
  // At a shutdown of the pool: true when the work was still queued and now never runs.
  bool drop() { return leave_queue(State::withdrawn); }
  // How a withdrawal completes the caller's wait; set once before the work is queued.
  void on_withdraw(std::move_only_function<void(BlockingFailure)> complete) { complete_ = std::move(complete); }

 private:
  enum class State { queued, running, withdrawn };

  // The one transition out of the queue: whoever makes it owns the caller's completion.
  bool leave_queue(State to) {
    std::lock_guard lock(mutex_);
    if (state_ != State::queued) return false;
    state_ = to;
    return true;
  }

  os::Clock* clock_ = nullptr;
  const std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::mutex mutex_;
  State state_ = State::queued;
  std::move_only_function<void(BlockingFailure)> complete_;
};

}  // namespace velaxis::runtime
