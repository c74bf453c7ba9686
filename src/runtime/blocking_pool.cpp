#include "runtime/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "os/thread_priority.h"

namespace velaxis::runtime {

struct BlockingPool::State {
  explicit State(Options o) : options(o) {}

  const Options options;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
  const std::shared_ptr<DeliveryGate> gate = std::make_shared<DeliveryGate>();
};

namespace {

void tell(const os::EscapedException& escaped, std::string_view what) noexcept {
  if (!escaped) return;
  try {
    escaped("blocking-pool task", what);
  } catch (...) {
  }
}

// The edge of a task: whatever it throws ends the task, never the thread or the process.
void run_guarded(BlockingPool::Task& task, const os::EscapedException& escaped) noexcept {
  try {
    task(BlockingPool::Disposition::run);
  } catch (const std::exception& e) {
    tell(escaped, e.what());
  } catch (...) {
    tell(escaped, "unknown exception");
  }
}

// The body of one pool thread. It holds the state by shared pointer: after shutdown the pool
// object may be gone while an abandoned task still runs here.
void serve(std::shared_ptr<BlockingPool::State> state) {
  // Below the event loops: hundreds of these may be busy at once under a flood of requests.
  os::set_current_thread_priority(os::ThreadPriority::background);
  std::unique_lock lock(state->mutex);
  while (!state->stopping) {
    if (!state->queue.empty()) {
      BlockingPool::Task task = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      run_guarded(task, state->options.escaped);
      task = nullptr;  // whatever the task captured goes before the lock is taken again
      lock.lock();
      continue;
    }
    ++state->idle;
    const bool woken = state->wake.wait_for(lock, state->options.idle_retire,
                                            [&] { return state->stopping || !state->queue.empty(); });
    --state->idle;
    if (!woken) break;  // idled for the whole period: retire
  }
  --state->threads;
}

}  // namespace

BlockingPool::BlockingPool() : BlockingPool(Options{}) {}

BlockingPool::BlockingPool(Options options) : state_(std::make_shared<State>(options)) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::submit(Task task) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) {
    lock.unlock();
    task(Disposition::drop);
    return;
  }
  state_->queue.push_back(std::move(task));
  // Every queued task that no idle thread is waiting for gets a thread of its own.
  if (state_->idle >= state_->queue.size()) {
    state_->wake.notify_one();
    return;
  }
  if (state_->threads >= state_->options.max_threads) return;  // the next free thread takes it
  try {
    std::thread(serve, state_).detach();
    ++state_->threads;
  } catch (const std::system_error&) {
    // No new thread: a busy thread takes the task once it is free. With no thread at all it
    // would wait forever, so it is dropped instead.
    if (state_->threads == 0) {
      Task dropped = std::move(state_->queue.back());
      state_->queue.pop_back();
      lock.unlock();
      dropped(Disposition::drop);
    }
  }
}

void BlockingPool::post(std::move_only_function<void()> work) {
  submit([work = std::move(work)](Disposition disposition) mutable {
    if (disposition == Disposition::run) work();
  });
}

void BlockingPool::shutdown() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->wake.notify_all();
  for (auto& task : dropped) task(Disposition::drop);
  dropped.clear();
  state_->gate->close();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

std::shared_ptr<BlockingPool::DeliveryGate> BlockingPool::delivery_gate() const { return state_->gate; }

}  // namespace velaxis::runtime
