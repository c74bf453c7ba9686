#pragma once

// Threads of a test meet here: each counts down once, and wait() returns once the count reached
// zero. Built on the one-shot notification rather than std::latch, whose waits lose wake-ups on
// the mingw-w64 GCC 12 runtime and hang the test under Wine.

#include <atomic>
#include <cstddef>
#include <source_location>

#include "support/bounded_wait.h"
#include "sync/one_shot.h"

namespace velaxis::test {

class CountDown {
 public:
  explicit CountDown(std::ptrdiff_t count) : left_(count) {
    if (count <= 0) zero_.set();
  }

  void count_down() {
    if (left_.fetch_sub(1) == 1) zero_.set();
  }
  // Bounded by the safety net: a thread that never counts down fails the test.
  void wait(std::source_location where = std::source_location::current()) const {
    wait_shot(zero_, "every count down", where);
  }
  void arrive_and_wait(std::source_location where = std::source_location::current()) {
    count_down();
    wait(where);
  }

 private:
  std::atomic<std::ptrdiff_t> left_;
  sync::OneShot<> zero_;
};

}  // namespace velaxis::test
