#pragma once

// An os::Sleeper for tests, bound to a FakeClock: a sleeping thread wakes only when the test has
// moved the clock past its wake time.
//
//   fakes::FakeClock clock;
//   fakes::FakeSleeper sleeper(clock);
//   sleeper.wait_for_sleepers(2);                  // two threads are asleep now
//   sleeper.wait_for_sleeps(5);                    // sleep_for was entered five times in all
//   sleeper.advance(std::chrono::milliseconds(1500));  // moves the clock and wakes them
//
// Every member is safe to call from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <source_location>
#include <string>

#include "fakes/fake_clock.h"
#include "os/sleeper.h"
#include "support/bounded_wait.h"

namespace velaxis::fakes {

class FakeSleeper final : public os::Sleeper {
 public:
  explicit FakeSleeper(FakeClock& clock) : clock_(clock) {}

  void sleep_for(std::chrono::milliseconds duration) override {
    std::unique_lock lock(mutex_);
    const auto wake = clock_.monotonic_now() + duration;
    ++asleep_;
    ++sleeps_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return clock_.monotonic_now() >= wake; });
    --asleep_;
  }

  // Moves the clock forward by `d` and wakes every sleeper whose time has come.
  void advance(std::chrono::nanoseconds d) {
    clock_.advance(d);
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

  // Blocks until at least `n` threads are asleep at once.
  void wait_for_sleepers(std::size_t n, std::source_location where = std::source_location::current()) {
    std::unique_lock lock(mutex_);
    test::wait_until(changed_, lock, [&] { return asleep_ >= n; }, std::to_string(n) + " thread(s) asleep at once", where);
  }

  // Blocks until sleep_for has been entered at least `n` times in total.
  void wait_for_sleeps(std::size_t n, std::source_location where = std::source_location::current()) {
    std::unique_lock lock(mutex_);
    test::wait_until(changed_, lock, [&] { return sleeps_ >= n; }, std::to_string(n) + " sleep(s) begun", where);
  }

  std::size_t sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  FakeClock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t asleep_ = 0;
  std::size_t sleeps_ = 0;
};

}  // namespace velaxis::fakes
