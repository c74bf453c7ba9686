#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "os/thread_priority.h"
#include "runtime/blocking_pool.h"

namespace velaxis::runtime {

// The service's asynchronous runtime: one single-threaded event loop per worker thread (the
// server hands each accepted connection to one of them in turn, so a connection's work never
// needs a lock or a strand), a separate loop for long-running tasks, and the blocking pool.
class Runtime {
 public:
  // workers == 0: one per logical processor. The error is the text of what failed (a thread
  // that could not be started). `pool`: the blocking pool's limits (tests make them small).
  static std::expected<std::unique_ptr<Runtime>, std::string> create(unsigned workers = 0,
                                                                     BlockingPool::Options pool = {});

  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The loops that serve connections, one per worker thread.
  std::span<boost::asio::io_context* const> worker_contexts() const { return worker_views_; }

  // A loop for long-running tasks (the watchdog loop), on a thread of its own so that they
  // never delay a connection.
  boost::asio::io_context& task_context() { return *task_; }

  BlockingPool& blocking() { return pool_; }

  // Idempotent. Stops every loop and joins its thread; then drops queued blocking work and
  // abandons running blocking work without waiting for it. Pending handlers are destroyed with
  // the loops, when the runtime is destroyed.
  void shutdown();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  explicit Runtime(BlockingPool::Options pool) : pool_(pool) {}
  // `priority`: the worker loops run above the blocking pool, so that a flood of blocking work
  // cannot delay the connections they serve; the task loop keeps the default.
  void start_thread(boost::asio::io_context& context, std::optional<os::ThreadPriority> priority);

  std::vector<std::unique_ptr<boost::asio::io_context>> workers_;
  std::vector<boost::asio::io_context*> worker_views_;
  std::unique_ptr<boost::asio::io_context> task_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
  BlockingPool pool_;
  bool shut_down_ = false;
};

}  // namespace velaxis::runtime
