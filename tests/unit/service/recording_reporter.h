#pragma once

// A StatusReporter for tests: records every report in a shared journal (so that a test can put
// other events, such as a shutdown pass, in the same order) and fails the reports of chosen
// states.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "service/status.h"
#include "support/bounded_wait.h"

namespace velaxis::service::testing {

class Journal {
 public:
  void note(std::string event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  void report(const ServiceStatus& status) {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(status);
      events_.push_back("report " + std::to_string(status.current_state));
    }
    changed_.notify_all();
  }
  // Blocks until `n` reports have been recorded.
  void wait_for_reports(std::size_t n) {
    std::unique_lock lock(mutex_);
    test::wait_until(changed_, lock, [&] { return reports_.size() >= n; }, std::to_string(n) + " report(s)");
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<ServiceStatus> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<ServiceStatus> reports_;
};

class RecordingReporter final : public StatusReporter {
 public:
  RecordingReporter(std::shared_ptr<Journal> journal, std::set<std::uint32_t> failing_states = {})
      : journal_(std::move(journal)), failing_states_(std::move(failing_states)) {}

  os::Result<void> report(const ServiceStatus& status) override {
    journal_->report(status);
    if (failing_states_.contains(status.current_state)) {
      return std::unexpected(os::make_os_error(6, "The handle is invalid"));
    }
    return {};
  }

 private:
  std::shared_ptr<Journal> journal_;
  std::set<std::uint32_t> failing_states_;
};

}  // namespace velaxis::service::testing
