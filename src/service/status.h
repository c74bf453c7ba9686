#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "os/error.h"

namespace velaxis::service {

// The values the service control manager defines for its status record, spelled once here so
// that the portable logic and its tests speak the SCM's numbers without <windows.h>.
namespace scm {
inline constexpr std::uint32_t kWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kStopped = 1;
inline constexpr std::uint32_t kStartPending = 2;
inline constexpr std::uint32_t kStopPending = 3;
inline constexpr std::uint32_t kRunning = 4;
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptPreshutdown = 0x100;
inline constexpr std::uint32_t kErrorServiceSpecificError = 1066;
inline constexpr std::uint32_t kStopPendingWaitHintMs = 5000;
}  // namespace scm

// All seven fields of the SCM's status record (SERVICE_STATUS), in its order.
struct ServiceStatus {
  std::uint32_t service_type = 0;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t checkpoint = 0;
  std::uint32_t wait_hint = 0;

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

ServiceStatus running_status();
ServiceStatus stop_pending_status();
ServiceStatus stopped_status(bool success);

// Where status reports go: SetServiceStatus on the handle from the registration, or a test's
// recorder.
class StatusReporter {
 public:
  virtual ~StatusReporter() = default;
  virtual os::Result<void> report(const ServiceStatus& status) = 0;
};

// Holds the reporter that the control handler's registration produced. Set once, then only
// read: the control handler (dispatcher thread) and the body (service-main thread) both report
// through it, and neither may ever see it change under them.
class StatusHandle {
 public:
  // Keeps `reporter` if the handle is still empty; returns false (and drops it) otherwise.
  bool set(std::unique_ptr<StatusReporter> reporter);
  // Null until set.
  StatusReporter* get() const noexcept { return published_.load(std::memory_order_acquire); }

 private:
  std::mutex set_lock_;
  std::unique_ptr<StatusReporter> owned_;
  std::atomic<StatusReporter*> published_{nullptr};
};

// The three reports. An empty handle fails report_running and report_stopped (the body only
// reports after registering) and makes report_stop_pending do nothing.
os::Result<void> report_running(const StatusHandle& handle);
void report_stop_pending(const StatusHandle& handle);
os::Result<void> report_stopped(const StatusHandle& handle, bool success);

}  // namespace velaxis::service
