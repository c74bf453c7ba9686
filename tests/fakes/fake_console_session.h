#pragma once

// A console session for tests: the user at the console is whoever the test says.
//
//   fakes::FakeConsoleSession console;           // nobody logged on
//   console.set_user("S-1-5-21-1-2-3-1001");
//   console.set_user(std::nullopt);              // back at the logon screen

#include <mutex>
#include <optional>
#include <string>

#include "os/console_session.h"

namespace velaxis::fakes {

class FakeConsoleSession final : public os::ConsoleSession {
 public:
  std::optional<std::string> active_user_sid() override {
    std::lock_guard lock(mutex_);
    ++queries_;
    return sid_;
  }
  void set_user(std::optional<std::string> sid) {
    std::lock_guard lock(mutex_);
    sid_ = std::move(sid);
  }
  int queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> sid_;
  int queries_ = 0;
};

}  // namespace velaxis::fakes
