/*
 * Runs each job on a detached thread of its own, counted in shared state from before the thread
 * starts until its body returns.
 */
#include "watchdog/file_workers.h"

#include <string>

namespace velaxis::watchdog {

bool FileWorkers::admit() {
  std::lock_guard lock(state_->mutex);
  if (state_->outstanding >= state_->max_outstanding) return false;
  ++state_->outstanding;
  return true;
}

bool FileWorkers::launch(std::function<void()> body) {
  if (!admit()) return false;
  // The thread shares ownership of the state, because a stalled body may outlive this object. The
  // body must not throw, or the count would stay raised.
  auto started = threads_.start_detached(std::string(kThreadName), [state = state_, body = std::move(body)] {
    body();
    std::lock_guard lock(state->mutex);
    --state->outstanding;
  });
  if (started) return true;
  // No thread will run the body, so the place admit took is given back here.
  std::lock_guard lock(state_->mutex);
  --state_->outstanding;
  return false;
}

void FileWorkers::start(std::function<void()> job) {
  static_cast<void>(launch([job = std::move(job)] {
    try {
      job();
    } catch (...) {
    }
  }));
}

std::size_t FileWorkers::outstanding() const {
  std::lock_guard lock(state_->mutex);
  return state_->outstanding;
}

}  // namespace velaxis::watchdog
