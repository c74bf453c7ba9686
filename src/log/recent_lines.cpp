#include "log/recent_lines.h"

#include <utility>

#include "log/message_bound.h"

namespace velaxis::log {

static_assert(kMaxMessageBytes <= RecentLines::kMaxBytes, "one message must fit the buffer");

void RecentLines::append_locked(std::string& entry) noexcept {
  std::string incoming;
  incoming.swap(entry);
  bool first = true;
  while (count_ > 0 && (count_ == kCapacity || bytes_ + incoming.size() > kMaxBytes)) {
    std::string& oldest = ring_[first_];
    bytes_ -= oldest.size();
    if (first) entry.swap(oldest);
    else std::string().swap(oldest);
    first = false;
    first_ = (first_ + 1) % kCapacity;
    --count_;
  }
  bytes_ += incoming.size();
  ring_[(first_ + count_) % kCapacity].swap(incoming);  // an empty slot: nothing comes back
  ++count_;
}

void RecentLines::push(std::string message) noexcept {
  {
    std::lock_guard lock(mutex_);
    append_locked(message);
  }
  // `message` now holds the evicted entry (or nothing) and is freed here, outside the lock.
}

void RecentLines::push_all(std::span<const std::string_view> messages) {
  if (messages.size() > kCapacity) messages = messages.last(kCapacity);
  // Copied before the lock; afterwards the vector holds the evicted entries, freed after it.
  std::vector<std::string> entries;
  entries.reserve(messages.size());
  for (std::string_view m : messages) entries.push_back(bounded_copy(m));
  std::lock_guard lock(mutex_);
  for (auto& entry : entries) append_locked(entry);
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

std::string RecentLines::joined() const {
  std::string body;
  // Reserved outside the lock for what is there now; a push in between that makes the body
  // larger grows it once under the lock.
  body.reserve(bytes() + 2 * kCapacity);
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < count_; ++i) {
    if (i > 0) body += '\n';
    body += ring_[(first_ + i) % kCapacity];
    body += '\n';
  }
  return body;
}

std::size_t RecentLines::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace velaxis::log
