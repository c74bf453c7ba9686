#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace velaxis::sync {

// A notification given at most once, with a value, that any number of threads wait for. The
// first set() counts; later ones change nothing. Waiting threads are released by the set()
// that counts, however soon after it they began to wait.
//
// N.B. A mutex and a condition variable, never std::latch or an atomic wait: those lose
// wake-ups on the mingw-w64 GCC 12 runtime, and a lost wake-up is a thread that waits forever.
//
// Holders that may outlive each other share it through a std::shared_ptr.
template <class T = std::monostate>
class OneShot {
 public:
  OneShot() = default;
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;

  // Gives the notification; returns whether this call gave it (false: it was given before).
  //
  // N.B. The waiters are notified under the lock: a waiter released by this set() may destroy
  // the OneShot as soon as it returns, and it cannot return before the lock is let go, so
  // nothing here touches the object after that.
  bool set(T value = T{}) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_.emplace(std::move(value));
    given_.notify_all();
    return true;
  }

  // The value, once given; nullopt before.
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Blocks until the notification is given; its value.
  T wait() const {
    std::unique_lock lock(mutex_);
    given_.wait(lock, [this] { return value_.has_value(); });
    return *value_;
  }

  // Blocks until the notification is given or `timeout` has passed on the steady clock; the
  // value, or nullopt when the time ran out first.
  template <class Rep, class Period>
  std::optional<T> wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mutex_);
    given_.wait_for(lock, timeout, [this] { return value_.has_value(); });
    return value_;
  }

  // Blocks until the notification is given or `clock` reaches `deadline`; the value, or nullopt
  // when the time ran out first. `clock` is an os::Clock (a parameter of the template, so that
  // this layer needs no OS port): on a test's clock the wait ends when the test moves it on.
  template <class Clock>
  std::optional<T> wait_until(Clock& clock, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    clock.wait_until(given_, lock, deadline, [this] { return value_.has_value(); });
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable given_;
  std::optional<T> value_;
};

}  // namespace velaxis::sync
