#include "service/scm_log.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace velaxis::service {

namespace {

struct Completion {
  std::mutex lock;
  std::condition_variable done_changed;
  bool done = false;

  void mark_done() {
    {
      std::lock_guard guard(lock);
      done = true;
    }
    done_changed.notify_all();
  }
};

// Owned by the thread's body: it signals completion when the body is destroyed, so a thread that
// ends without writing (or a body that is dropped without running) releases the caller too.
// After a timeout the caller is gone, and the shared state keeps the signal harmless.
class CompletionGuard {
 public:
  explicit CompletionGuard(std::shared_ptr<Completion> completion) : completion_(std::move(completion)) {}
  CompletionGuard(CompletionGuard&&) noexcept = default;
  CompletionGuard(const CompletionGuard&) = delete;
  CompletionGuard& operator=(const CompletionGuard&) = delete;
  CompletionGuard& operator=(CompletionGuard&&) = delete;
  ~CompletionGuard() {
    if (completion_) completion_->mark_done();
  }

 private:
  std::shared_ptr<Completion> completion_;
};

}  // namespace

void ScmLog::write(std::string_view message) const {
  auto completion = std::make_shared<Completion>();
  // std::function needs a copyable callable: the guard travels in a shared_ptr, whose last copy
  // goes with the thread's body.
  auto guard = std::make_shared<CompletionGuard>(completion);
  auto body = [log_write = log_write_, text = std::string(message), completion, guard = std::move(guard)] {
    try {
      log_write(text);
    } catch (...) {
      // Logging never fails towards its caller; a thread must not end the process by throwing.
    }
    completion->mark_done();
  };
  if (!threads_.start_detached("scm-log", std::move(body))) return;
  const auto deadline = std::chrono::steady_clock::now() + bound_;
  std::unique_lock lock(completion->lock);
  completion->done_changed.wait_until(lock, deadline, [&] { return completion->done; });
}

}  // namespace velaxis::service
