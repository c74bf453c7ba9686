#pragma once

// A clock for tests: time moves only when the test moves it.
//
//   fakes::FakeClock clock;                          // monotonic at an arbitrary origin,
//                                                    // wall clock at 2024-01-01T00:00:00Z
//   clock.advance(std::chrono::milliseconds(1500));  // moves both clocks
//   clock.set_filetime(os::kUnixEpochFiletime - 1);  // a wall clock before 1970
//   clock.wait_for_monotonic_reads(2);               // blocks until two reads happened
//   clock.wait_for_monotonic_readers(2);             // ... until two different threads read
//   clock.advance_at_read(4, std::chrono::milliseconds(1300));  // the 4th read finds time moved
//   clock.wait_for_waiters(1);                       // one thread waits for a deadline on it
//   clock.advance_when_waits_end(std::chrono::milliseconds(900));  // ... which takes 900 ms
//
// Every member is safe to call from any thread. The read counters let a test learn that a
// thread under test has got as far as reading the time (for example, fixed its deadline),
// without sleeping. A wait for a deadline (wait_until) ends only once the test has moved the
// clock to it, and such waits do not count as reads.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "support/bounded_wait.h"

namespace velaxis::fakes {

class FakeClock final : public os::Clock {
 public:
  // 2024-01-01T00:00:00Z as a FILETIME.
  static constexpr std::int64_t kDefaultFiletime = os::kUnixEpochFiletime + 1704067200LL * 10'000'000;

  explicit FakeClock(std::int64_t filetime = kDefaultFiletime) : filetime_(filetime) {}

  std::chrono::steady_clock::time_point monotonic_now() override {
    std::lock_guard lock(mutex_);
    ++monotonic_reads_;
    if (auto it = scheduled_.find(monotonic_reads_); it != scheduled_.end()) {
      move(it->second);
      scheduled_.erase(it);
    }
    readers_.insert(std::this_thread::get_id());
    read_.notify_all();
    return monotonic_;
  }

  std::int64_t filetime_now() override {
    std::lock_guard lock(mutex_);
    return filetime_;
  }

  // Moves the monotonic clock and the wall clock forward by `d` (the wall clock in whole
  // 100-ns units, truncated).
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    move(d);
  }

  void set_monotonic(std::chrono::steady_clock::time_point t) {
    std::lock_guard lock(mutex_);
    monotonic_ = t;
    wake_waiters();
  }

  void set_filetime(std::int64_t filetime) {
    std::lock_guard lock(mutex_);
    filetime_ = filetime;
  }

  // Waits on `cv` until `ready()` or until the test has moved the clock to `deadline`.
  // N.B. The clock's own lock is let go before the caller's condition variable is waited on,
  // so a move of the clock in between would find nobody to wake: a short slice of real time
  // bounds how late the waiter then sees it.
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  std::chrono::steady_clock::time_point deadline, const std::function<bool()>& ready) override {
    Wait wait{&cv};
    {
      std::lock_guard own(mutex_);
      waits_.push_back(&wait);
      read_.notify_all();
    }
    bool done = false;
    for (;;) {
      if ((done = ready())) break;
      {
        std::lock_guard own(mutex_);
        if (monotonic_ >= deadline) break;
      }
      cv.wait_for(lock, kWakeSlice);
    }
    std::lock_guard own(mutex_);
    waits_.erase(std::find(waits_.begin(), waits_.end(), &wait));
    if (done && wait.then_advance.count() > 0) move(wait.then_advance);
    read_.notify_all();
    return done;
  }

  // The `n`-th call of monotonic_now() (counted in total, 1-based) first moves both clocks
  // forward by `d`, as advance() would, and returns the moved time: time passes at an exact
  // point of the code under test, with no window in which the test races it.
  void advance_at_read(std::size_t n, std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    scheduled_[n] += d;
  }

  // How many times monotonic_now() has been called.
  std::size_t monotonic_reads() const {
    std::lock_guard lock(mutex_);
    return monotonic_reads_;
  }

  // Blocks until monotonic_now() has been called at least `n` times in total.
  void wait_for_monotonic_reads(std::size_t n, std::source_location where = std::source_location::current()) {
    std::unique_lock lock(mutex_);
    test::wait_until(read_, lock, [&] { return monotonic_reads_ >= n; }, std::to_string(n) + " read(s) of the clock",
                     where);
  }

  // Blocks until at least `n` different threads have called monotonic_now().
  void wait_for_monotonic_readers(std::size_t n, std::source_location where = std::source_location::current()) {
    std::unique_lock lock(mutex_);
    test::wait_until(read_, lock, [&] { return readers_.size() >= n; }, std::to_string(n) + " thread(s) reading the clock",
                     where);
  }

  // Blocks until at least `n` threads wait for a deadline on this clock (wait_until) at once.
  void wait_for_waiters(std::size_t n, std::source_location where = std::source_location::current()) {
    std::unique_lock lock(mutex_);
    test::wait_until(read_, lock, [&] { return waits_.size() >= n; }, std::to_string(n) + " thread(s) waiting on the clock",
                     where);
  }

  // Each wait for a deadline that is under way now, once it ends by what it waits for, moves
  // both clocks forward by `d` (as advance() would) before it returns: `d` passed in a wait
  // that still ended in time, so the waiter finds it gone at its next read.
  void advance_when_waits_end(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    for (auto* wait : waits_) wait->then_advance += d;
  }

 private:
  static constexpr std::chrono::milliseconds kWakeSlice{10};

  struct Wait {
    std::condition_variable* cv;
    std::chrono::nanoseconds then_advance{0};
  };

  // With mutex_ held. Notifying needs no lock of the waiter's: one that is not yet waiting
  // looks at the clock again after its slice.
  void wake_waiters() {
    for (auto* wait : waits_) wait->cv->notify_all();
  }

  // With mutex_ held.
  void move(std::chrono::nanoseconds d) {
    monotonic_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    filetime_ += d.count() / 100;
    wake_waiters();
  }

  mutable std::mutex mutex_;
  std::condition_variable read_;
  std::chrono::steady_clock::time_point monotonic_{std::chrono::hours(1000)};
  std::int64_t filetime_;
  std::size_t monotonic_reads_ = 0;
  std::set<std::thread::id> readers_;
  std::map<std::size_t, std::chrono::nanoseconds> scheduled_;
  std::vector<Wait*> waits_;  // the waits under way, one per waiting thread
};

}  // namespace velaxis::fakes
