#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "os/threads.h"

namespace velaxis::service {

inline constexpr std::chrono::milliseconds kScmLogBound{500};

// Writes lifecycle lines to helper.log where the process may end before the ordinary log path
// gets to run: on a thread of its own, waited for only a bounded time.
class ScmLog {
 public:
  using LogWrite = std::function<void(std::string_view)>;

  ScmLog(os::Threads& threads, LogWrite log_write, std::chrono::milliseconds bound = kScmLogBound)
      : threads_(threads), log_write_(std::move(log_write)), bound_(bound) {}

  // Hands a copy of `message` to a new "scm-log" thread that calls log_write, and returns when
  // it is written, when the bound has passed, or when the thread is gone without writing,
  // whichever comes first. A thread that cannot be started loses the message. The thread is
  // never joined: after a timeout it goes on writing by itself.
  void write(std::string_view message) const;

 private:
  os::Threads& threads_;
  LogWrite log_write_;
  std::chrono::milliseconds bound_;
};

}  // namespace velaxis::service
