#pragma once

#include <chrono>
#include <string_view>

#include "log/sink.h"
#include "os/threads.h"

namespace velaxis::service {

inline constexpr std::chrono::milliseconds kScmLogBound{500};

// Writes lifecycle lines to helper.log where the process may end before the ordinary log path
// gets to run: on a thread of its own, waited for only a bounded time. `target` (helper.log in
// the product) must outlive every such thread.
class ScmLog final : public log::Sink {
 public:
  ScmLog(os::Threads& threads, log::Sink& target, std::chrono::milliseconds bound = kScmLogBound)
      : threads_(threads), target_(target), bound_(bound) {}

  // Hands a copy of `message` to a new "scm-log" thread that writes it to the target, and
  // returns when it is written, when the bound has passed, or when the thread is gone without
  // writing, whichever comes first. A thread that cannot be started loses the message. The
  // thread is never joined: after a timeout it goes on writing by itself.
  void write(std::string_view message) noexcept override;

 private:
  os::Threads& threads_;
  log::Sink& target_;
  std::chrono::milliseconds bound_;
};

}  // namespace velaxis::service
