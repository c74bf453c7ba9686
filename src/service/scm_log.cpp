#include "service/scm_log.h"

#include <memory>
#include <string>

#include "sync/one_shot.h"

namespace velaxis::service {

namespace {

struct Completion {
  sync::OneShot<> done;

  void mark_done() { done.set(); }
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

void ScmLog::write(std::string_view message) noexcept {
  try {
    auto completion = std::make_shared<Completion>();
    // std::function needs a copyable callable: the guard travels in a shared_ptr, whose last
    // copy goes with the thread's body.
    auto guard = std::make_shared<CompletionGuard>(completion);
    auto body = [&target = target_, text = std::string(message), completion, guard = std::move(guard)] {
      target.write(text);  // never throws: a thread must not end the process by throwing
      completion->mark_done();
    };
    if (!threads_.start_detached("scm-log", std::move(body))) return;
    completion->done.wait_for(bound_);
  } catch (...) {
    // Logging never fails towards its caller: a message that cannot be handed over is lost.
  }
}

}  // namespace velaxis::service
