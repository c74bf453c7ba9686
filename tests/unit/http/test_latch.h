#pragma once

// A count-down latch on a mutex and condition variable. std::latch is not used: with the
// mingw-w64 GCC 12 runtime its waits (atomic wait on a platform without futexes) can miss a
// wake-up and hang.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace velaxis::http::testing {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}

  void count_down() {
    std::lock_guard lock(mutex_);
    if (count_ > 0 && --count_ == 0) zero_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return count_ == 0; });
  }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  std::ptrdiff_t count_;
};

}  // namespace velaxis::http::testing
