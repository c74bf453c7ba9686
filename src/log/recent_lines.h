#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velaxis::log {

// The last 100 messages given to the log channel, oldest first, for the /logs reply, and never
// more than kMaxBytes of them: a newer message pushes out as many of the oldest as it takes to
// stay within both bounds. Each message is cut to kMaxMessageBytes before it comes here, so one
// message never empties the buffer.
//
// A fixed ring of owned strings: a push moves the caller's string in and takes the evicted ones
// out, so nothing is allocated or freed under the lock. Entries are kept without their LF, which
// is added when they are copied out; this spares every push a reallocation of the message.
class RecentLines {
 public:
  static constexpr std::size_t kCapacity = 100;
  // The messages' bytes together (without their LFs): what one /logs reply can be.
  static constexpr std::size_t kMaxBytes = 256 * 1024;

  // Appends one message (given without its LF, at most kMaxMessageBytes), discarding the oldest
  // as the bounds require.
  void push(std::string message) noexcept;

  // Appends the messages in order under one lock, as that many push() calls would. Only the last
  // kCapacity of them can stay, so only those are copied (each cut to kMaxMessageBytes). May
  // throw (allocation) before it changes anything.
  void push_all(std::span<const std::string_view> messages);

  // Copies of all entries, oldest first, each followed by one LF.
  std::vector<std::string> snapshot() const;

  // The /logs body made from the entries in one copy: each entry with its LF, one more LF
  // between neighbours.
  std::string joined() const;

  // The bytes of the messages held (without their LFs): at most kMaxBytes.
  std::size_t bytes() const;

 private:
  // Under the lock: appends `entry`, which then holds the oldest entry pushed out (or nothing),
  // to be freed by the caller after the lock. More entries pushed out by the byte bound (only
  // when large messages come) are freed here.
  void append_locked(std::string& entry) noexcept;

  // The lock and the indices first, on one cache line: a push touches that line and one slot.
  mutable std::mutex mutex_;
  std::size_t first_ = 0;  // index of the oldest entry
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  std::array<std::string, kCapacity> ring_;
};

}  // namespace velaxis::log
