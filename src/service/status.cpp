/*
 * Builds the status records for the running, stop-pending and stopped states and sends them
 * through the one reporter a StatusHandle holds. A handle still empty turns a send into an error,
 * except for stop-pending, which is skipped.
 */
#include "service/status.h"

#include <utility>

namespace velaxis::service {

namespace {

// ERROR_INVALID_HANDLE: what SetServiceStatus itself would say about a missing handle.
constexpr std::uint32_t kInvalidHandle = 6;

os::Result<void> send(const StatusHandle& handle, const ServiceStatus& status) {
  StatusReporter* reporter = handle.get();
  if (reporter == nullptr) return std::unexpected(os::make_os_error(kInvalidHandle, "no status handle"));
  return reporter->report(status);
}

}  // namespace

ServiceStatus running_status() {
  return ServiceStatus{.service_type = scm::kWin32OwnProcess,
                       .current_state = scm::kRunning,
                       .controls_accepted = scm::kAcceptStop | scm::kAcceptPreshutdown};
}

ServiceStatus stop_pending_status() {
  // No accepted controls are named, so the field stays 0 and the SCM sends no second stop while
  // this one is pending.
  return ServiceStatus{.service_type = scm::kWin32OwnProcess,
                       .current_state = scm::kStopPending,
                       .wait_hint = scm::kStopPendingWaitHintMs};
}

ServiceStatus stopped_status(bool success) {
  ServiceStatus status{.service_type = scm::kWin32OwnProcess, .current_state = scm::kStopped};
  if (!success) {
    // The SCM reads the service-specific code only beside 1066, so a failure sets both; success
    // leaves both at 0.
    status.win32_exit_code = scm::kErrorServiceSpecificError;
    status.service_specific_exit_code = 1;
  }
  return status;
}

bool StatusHandle::set(std::unique_ptr<StatusReporter> reporter) {
  std::lock_guard lock(set_lock_);
  if (owned_) return false;
  owned_ = std::move(reporter);
  // Published only once owned_ holds the reporter; the release store pairs with the acquire load
  // in get(), which takes no lock.
  published_.store(owned_.get(), std::memory_order_release);
  return true;
}

os::Result<void> report_running(const StatusHandle& handle) { return send(handle, running_status()); }

void report_stop_pending(const StatusHandle& handle) {
  if (handle.get() == nullptr) return;
  // A failed stop-pending report changes nothing: the stop goes ahead and Stopped follows.
  (void)send(handle, stop_pending_status());
}

os::Result<void> report_stopped(const StatusHandle& handle, bool success) {
  return send(handle, stopped_status(success));
}

}  // namespace velaxis::service
