#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "os/threads.h"

namespace velaxis::runtime {

// Threads for work that blocks (owner requests, pipe probes, version-1 requests). Each such
// task may hold its thread for seconds, so the pool never makes a task wait for another to
// finish: it starts a thread whenever no idle one is free, up to a large cap, and lets threads
// retire after they have idled a while.
//
// Shutdown does not wait: tasks still queued are dropped (they learn it), running ones are
// abandoned; their threads are detached and end by themselves once their task returns.
class BlockingPool {
 public:
  struct Options {
    std::size_t max_threads = 512;
    std::chrono::milliseconds idle_retire{10'000};
    // Told about a task that let an exception escape (a raw post(); run_blocking's work never
    // does). The task ends there, its thread goes on serving the queue.
    os::EscapedException escaped = {};
  };

  // What a task is asked to do: its work, or to give up because the pool shut down first.
  // A task is dropped only synchronously, inside submit() or shutdown(), never later.
  enum class Disposition { run, drop };
  using Task = std::move_only_function<void(Disposition)>;

  BlockingPool();
  explicit BlockingPool(Options options);
  ~BlockingPool();  // shutdown()
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `task`. After shutdown, or when no thread exists and none can be started, the task
  // is called at once with Disposition::drop on the calling thread.
  void submit(Task task);

  // Fire-and-forget form: `work` runs on the pool, or not at all when dropped.
  void post(std::move_only_function<void()> work);

  // Idempotent. Drops queued tasks (each called with Disposition::drop on this thread), then
  // closes the delivery gate (below) and returns without waiting for running tasks.
  void shutdown();

  // Threads that exist now, busy or idle.
  std::size_t thread_count() const;

  // Completions of pool work go back to the event loops of a runtime that may be torn down
  // while the work still runs. A task delivers its result through the gate: while open, the
  // delivery runs (under the gate's lock, so closing waits for a delivery in progress); once
  // closed, it does not, and the task must leave its result alone.
  class DeliveryGate;
  std::shared_ptr<DeliveryGate> delivery_gate() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class BlockingPool::DeliveryGate {
 public:
  // Runs `deliver` if the gate is open; returns whether it ran.
  template <class F>
  bool deliver(F&& deliver) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    std::forward<F>(deliver)();
    return true;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace velaxis::runtime
