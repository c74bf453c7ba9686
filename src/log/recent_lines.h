#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velaxis::log {

// The last 100 messages given to the log channel, oldest first, for the /logs reply.
//
// A fixed ring of owned strings: a push moves the caller's string in and takes the evicted one
// out, so nothing is allocated or freed under the lock. Entries are kept without their LF, which
// is added when they are copied out; this spares every push a reallocation of the message.
class RecentLines {
 public:
  static constexpr std::size_t kCapacity = 100;

  // Appends one message (given without its LF), discarding the oldest when 100 are held.
  void push(std::string message) noexcept;

  // Appends the messages in order under one lock, as that many push() calls would. Only the last
  // kCapacity of them can stay, so only those are copied. May throw (allocation) before it
  // changes anything.
  void push_all(std::span<const std::string_view> messages);

  // Copies of all entries, oldest first, each followed by one LF.
  std::vector<std::string> snapshot() const;

 private:
  // The lock and the indices first, on one cache line: a push touches that line and one slot.
  mutable std::mutex mutex_;
  std::size_t first_ = 0;  // index of the oldest entry
  std::size_t count_ = 0;
  std::array<std::string, kCapacity> ring_;
};

}  // namespace velaxis::log
