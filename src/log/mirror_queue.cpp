#include "log/mirror_queue.h"

#include <utility>

namespace velaxis::log {

bool MirrorQueue::try_push(std::string& message) noexcept {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || count_ == kCapacity) return false;
    ring_[(first_ + count_) % kCapacity].swap(message);
    ++count_;
    wake = std::exchange(consumer_sleeping_, false);
  }
  // Woken outside the lock, so that the consumer does not wake into a held mutex.
  if (wake) not_empty_.notify_one();
  return true;
}

std::optional<std::string> MirrorQueue::pop() {
  std::unique_lock lock(mutex_);
  while (count_ == 0 && !closed_) {
    consumer_sleeping_ = true;
    not_empty_.wait(lock);
  }
  consumer_sleeping_ = false;
  if (count_ == 0) return std::nullopt;  // closed and drained
  std::string message;
  message.swap(ring_[first_]);
  first_ = (first_ + 1) % kCapacity;
  --count_;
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
