#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "os/threads.h"

namespace velaxis::watchdog {

// Every access to a file in the product folder is one a user can stall: an oplock on their own
// lock file or marker makes an open wait for its break without limit. Each access therefore runs
// on a thread of its own, and the caller waits for it at most `bound`; at the bound it goes on
// without the result and the thread finishes (or never does) by itself. An abandoned access
// holds no lock and no state anyone waits for, and its result is dropped. So that a file that
// stalls every open cannot pile up threads round after round, at most `max_outstanding`
// accesses exist at once; beyond that an access is refused at once, as one that timed out.
class FileWorkers {
 public:
  static constexpr std::string_view kThreadName = "watchdog-file";

  FileWorkers(os::Threads& threads, std::chrono::milliseconds bound, std::size_t max_outstanding)
      : threads_(threads), bound_(bound), state_(std::make_shared<State>(max_outstanding)) {}

  // The job's result, or nothing when it did not finish within the bound (or could not start).
  // The job runs on another thread: it must not touch the caller's coroutine or executor.
  template <class R>
  boost::asio::awaitable<std::optional<R>> run(std::function<R()> job);

  // Starts the job and waits for nothing (a deletion whose outcome is ignored anyway).
  void start(std::function<void()> job);

  // Accesses started and not yet finished, abandoned ones included.
  std::size_t outstanding() const;

 private:
  struct State {
    explicit State(std::size_t max) : max_outstanding(max) {}
    mutable std::mutex mutex;
    const std::size_t max_outstanding;
    std::size_t outstanding = 0;
  };
  // One call's rendezvous: the worker sets the result and wakes the caller only while the
  // caller still waits; once it gave up, or its loop was torn down, that loop may be gone.
  template <class R>
  struct Call {
    std::mutex mutex;
    bool waiting = true;
    std::optional<R> result;
  };

  bool admit();
  bool launch(std::function<void()> body);

  os::Threads& threads_;
  const std::chrono::milliseconds bound_;
  std::shared_ptr<State> state_;
};

template <class R>
boost::asio::awaitable<std::optional<R>> FileWorkers::run(std::function<R()> job) {
  namespace asio = boost::asio;
  const auto ex = co_await asio::this_coro::executor;
  auto wake = std::make_shared<asio::steady_timer>(ex, bound_);
  auto call = std::make_shared<Call<R>>();
  // Runs when this frame ends, normally or because its loop is torn down under it.
  struct StopWaiting {
    std::shared_ptr<Call<R>> call;
    ~StopWaiting() {
      std::lock_guard lock(call->mutex);
      call->waiting = false;
    }
  } stop_waiting{call};

  const bool started = launch([call, job = std::move(job), ex, weak_wake = std::weak_ptr<asio::steady_timer>(wake)] {
    std::optional<R> result;
    try {
      result.emplace(job());
    } catch (...) {
      result.reset();
    }
    std::lock_guard lock(call->mutex);
    if (!call->waiting) return;
    call->result = std::move(result);
    // N.B. Posted under the call's lock: the frame cannot finish tearing down meanwhile.
    asio::post(ex, [weak_wake] {
      if (auto timer = weak_wake.lock()) timer->cancel();
    });
  });
  if (!started) co_return std::nullopt;

  co_await wake->async_wait(asio::as_tuple(asio::use_awaitable));
  std::lock_guard lock(call->mutex);
  call->waiting = false;
  co_return std::move(call->result);
}

}  // namespace velaxis::watchdog
