#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace velaxis::log {

// The mirror's queue: bounded, first in first out, many producers and one consumer.
//
// Producers never wait for room: an offer to a full (or closed) queue is refused at once. The
// lock is held only to move one string in or out, and the consumer is woken only when it has
// gone to sleep on an empty queue, so a burst costs the producers no system calls. Waking a
// sleeping thread is what a producer pays most for (microseconds, against tens of nanoseconds
// for the offer), so the consumer yields for a short while before it sleeps: messages that come
// close together (the lines of one request) find it awake.
class MirrorQueue {
 public:
  static constexpr std::size_t kCapacity = 64;
  // Rounds of yielding the processor on an empty queue before sleeping (a few tens of
  // microseconds when nothing else wants to run; less CPU when something does).
  static constexpr int kYieldsBeforeSleep = 128;

  // False (and the message is dropped) when 64 messages are waiting or the queue is closed.
  bool try_push(std::string& message) noexcept;

  // The next message, waiting while the queue is empty; nothing once it is closed and drained.
  // A message leaves the queue before it is handed out, so the slot is free while the consumer
  // works on it.
  std::optional<std::string> pop();

  // Refuses further offers and lets the consumer end once it has drained what is queued.
  void close() noexcept;

 private:
  // The lock and the indices first, on one cache line: an offer touches that line and one slot.
  std::mutex mutex_;
  std::size_t first_ = 0;
  std::atomic<std::size_t> count_ = 0;  // changed under the lock; read without it only as a hint
  bool closed_ = false;
  bool consumer_sleeping_ = false;
  std::condition_variable not_empty_;
  std::array<std::string, kCapacity> ring_;
};

}  // namespace velaxis::log
