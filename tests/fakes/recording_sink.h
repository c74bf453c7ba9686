#pragma once

// A log::Sink for tests that keeps every message it is given, in order, for the test to read.
//
//   fakes::RecordingSink log;
//   run_something(log);
//   EXPECT_EQ(log.messages(), (std::vector<std::string>{"[helper] ..."}));
//   log.wait_for_messages(2);  // another thread has written two by now
//   log.take();                // the messages so far, forgotten by the sink
//
// A batch is recorded as write_lines' default takes it: each message its share admits. Every
// member is safe to call from any thread.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/sink.h"

namespace velaxis::fakes {

class RecordingSink final : public log::Sink {
 public:
  void write(std::string_view message) noexcept override {
    {
      std::lock_guard lock(mutex_);
      messages_.emplace_back(message);
    }
    written_.notify_all();
  }

  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  // The messages written since the last take, which are then forgotten.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(messages_, {});
  }

  // Blocks until at least `count` messages have been written in all.
  void wait_for_messages(std::size_t count) const {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return messages_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable written_;
  std::vector<std::string> messages_;
};

}  // namespace velaxis::fakes
