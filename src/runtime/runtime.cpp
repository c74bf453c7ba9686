#include "runtime/runtime.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "os/thread_priority.h"

namespace velaxis::runtime {

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create(unsigned workers, BlockingPool::Options pool) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> runtime(new Runtime(pool));
  try {
    // Concurrency hint 1: each loop is run by exactly one thread, which lets Asio skip locking
    // in its scheduler. Other threads still post to it safely (accepted sockets, pool results).
    for (unsigned i = 0; i < workers; ++i) {
      runtime->workers_.push_back(std::make_unique<boost::asio::io_context>(1));
      runtime->worker_views_.push_back(runtime->workers_.back().get());
    }
    runtime->task_ = std::make_unique<boost::asio::io_context>(1);
    for (auto& context : runtime->workers_) runtime->start_thread(*context, os::ThreadPriority::responsive);
    runtime->start_thread(*runtime->task_, std::nullopt);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return runtime;
}

void Runtime::start_thread(boost::asio::io_context& context, std::optional<os::ThreadPriority> priority) {
  guards_.emplace_back(context.get_executor());
  threads_.emplace_back([&context, priority] {
    if (priority) os::set_current_thread_priority(*priority);
    // A handler that throws would end the loop; the loop goes on with the next handler.
    for (;;) {
      try {
        context.run();
        return;
      } catch (...) {
      }
    }
  });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  guards_.clear();
  for (auto& context : workers_) context->stop();
  if (task_) task_->stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  // N.B. After the loops stopped and before they are destroyed: dropped tasks post their
  // completions into the stopped loops, which destroy them later; work that finishes after
  // this finds the delivery gate closed.
  pool_.shutdown();
}

}  // namespace velaxis::runtime
