#pragma once

// Threads of a test meet here: each counts down once, and wait() returns once the count reached
// zero. Built on the one-shot notification rather than std::latch, whose waits lose wake-ups on
// the mingw-w64 GCC 12 runtime and hang the test under Wine.

#include <atomic>
#include <cstddef>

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
  void wait() const { zero_.wait(); }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::atomic<std::ptrdiff_t> left_;
  sync::OneShot<> zero_;
};

}  // namespace velaxis::test
