#pragma once

// An os::Threads for tests.
//
//   fakes::FakeThreads threads;                       // really starts named threads
//   fakes::FakeThreads held(fakes::FakeThreads::Mode::hold);  // keeps bodies; run_held() runs them
//   threads.fail_start(2, os::make_os_error(8, "Not enough memory"));  // the 2nd start fails
//   threads.fail_every_start(error);                  // every start from now on fails
//   threads.names();                                  // names of the starts that succeeded
//   threads.join_all();                               // waits for every started thread
//
// In run mode each body runs on its own std::thread, named through os::set_current_thread_name,
// so code under test sees a real concurrent thread. The threads are "detached" as far as the
// caller can tell, but the fake keeps them and joins them in join_all() and in its destructor,
// so a test never ends while a body still uses the test's objects: declare the fake after the
// objects its bodies use, so that it is destroyed (and joins) first. A body that blocks must be
// released (for example by opening a FakeFiles gate) before the fake is destroyed.
//
// A failed start (injected) drops the body without running it, as the real port does.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/threads.h"

namespace velaxis::fakes {

class FakeThreads final : public os::Threads {
 public:
  enum class Mode { run, hold };

  explicit FakeThreads(Mode mode = Mode::run) : mode_(mode) {}
  FakeThreads(const FakeThreads&) = delete;
  FakeThreads& operator=(const FakeThreads&) = delete;
  ~FakeThreads() override { join_all(); }

  os::Result<void> start_detached(std::string name, std::function<void()> body) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (auto it = failures_.find(calls_); it != failures_.end()) return std::unexpected(it->second);
    if (fail_every_) return std::unexpected(*fail_every_);
    names_.push_back(name);
    if (mode_ == Mode::hold) {
      held_.push_back(std::move(body));
    } else {
      running_.emplace_back([name = std::move(name), body = std::move(body)] {
        os::set_current_thread_name(name);
        body();
      });
    }
    return {};
  }

  // The `n`-th call of start_detached (1-based, counted over the fake's lifetime) fails.
  void fail_start(std::size_t n, os::OsError error) {
    std::lock_guard lock(mutex_);
    failures_[n] = std::move(error);
  }

  // Every later start fails until fail_every_start is cleared with std::nullopt.
  void fail_every_start(std::optional<os::OsError> error) {
    std::lock_guard lock(mutex_);
    fail_every_ = std::move(error);
  }

  // Names of the threads that were started (failed starts are not listed), in start order.
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }

  // How many times start_detached was called, failed calls included.
  std::size_t start_calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Hold mode: runs the bodies kept so far on the calling thread, in start order; returns how
  // many ran. Bodies started while these run are kept for the next call.
  std::size_t run_held() {
    std::vector<std::function<void()>> bodies;
    {
      std::lock_guard lock(mutex_);
      bodies.swap(held_);
    }
    for (auto& body : bodies) body();
    return bodies.size();
  }

  // Run mode: waits for every thread started so far (and any they start) to end.
  void join_all() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(running_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

 private:
  const Mode mode_;
  mutable std::mutex mutex_;
  std::size_t calls_ = 0;
  std::map<std::size_t, os::OsError> failures_;
  std::optional<os::OsError> fail_every_;
  std::vector<std::string> names_;
  std::vector<std::function<void()>> held_;
  std::vector<std::thread> running_;
};

}  // namespace velaxis::fakes
