#include "log/mirror_queue.h"

#include <thread>
#include <utility>

namespace velaxis::log {

// count_ changes only under the lock, so plain loads and stores do; the atomic is there for the
// consumer's look without the lock.
bool MirrorQueue::try_push(std::string& message) noexcept {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    const std::size_t count = count_.load(std::memory_order_relaxed);
    if (closed_ || count == kCapacity) return false;
    ring_[(first_ + count) % kCapacity].swap(message);
    count_.store(count + 1, std::memory_order_relaxed);
    wake = std::exchange(consumer_sleeping_, false);
  }
  // Woken outside the lock, so that the consumer does not wake into a held mutex.
  if (wake) not_empty_.notify_one();
  return true;
}

std::optional<std::string> MirrorQueue::pop() {
  for (int i = 0; i < kYieldsBeforeSleep && count_.load(std::memory_order_relaxed) == 0; ++i) {
    std::this_thread::yield();
  }
  std::unique_lock lock(mutex_);
  while (count_.load(std::memory_order_relaxed) == 0 && !closed_) {
    consumer_sleeping_ = true;
    not_empty_.wait(lock);
  }
  consumer_sleeping_ = false;
  const std::size_t count = count_.load(std::memory_order_relaxed);
  if (count == 0) return std::nullopt;  // closed and drained
  std::string message;
  message.swap(ring_[first_]);
  first_ = (first_ + 1) % kCapacity;
  count_.store(count - 1, std::memory_order_relaxed);
  return message;
}

void MirrorQueue::close() noexcept {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  not_empty_.notify_all();
}

}  // namespace velaxis::log
