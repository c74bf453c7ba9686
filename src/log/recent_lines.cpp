#include "log/recent_lines.h"

#include <utility>

namespace velaxis::log {

void RecentLines::push(std::string message) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (count_ < kCapacity) {
      ring_[(first_ + count_) % kCapacity].swap(message);
      ++count_;
    } else {
      ring_[first_].swap(message);  // the oldest leaves in `message`
      first_ = (first_ + 1) % kCapacity;
    }
  }
  // `message` now holds the evicted entry (or nothing) and is freed here, outside the lock.
}

void RecentLines::push_all(std::span<const std::string_view> messages) {
  if (messages.size() > kCapacity) messages = messages.last(kCapacity);
  // Copied before the lock; afterwards the vector holds the evicted entries, freed after it.
  std::vector<std::string> entries(messages.begin(), messages.end());
  std::lock_guard lock(mutex_);
  for (auto& entry : entries) {
    if (count_ < kCapacity) {
      ring_[(first_ + count_) % kCapacity].swap(entry);
      ++count_;
    } else {
      ring_[first_].swap(entry);
      first_ = (first_ + 1) % kCapacity;
    }
  }
}

std::vector<std::string> RecentLines::snapshot() const {
  std::vector<std::string> out;
  out.reserve(kCapacity);
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < count_; ++i) {
    const std::string& entry = ring_[(first_ + i) % kCapacity];
    std::string copy;
    copy.reserve(entry.size() + 1);
    copy += entry;
    copy += '\n';
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace velaxis::log
