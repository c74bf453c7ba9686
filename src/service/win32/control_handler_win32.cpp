/*
 * Registers the service's control handler with the SCM and wraps the status handle it gets back in
 * a reporter that passes each ServiceStatus to SetServiceStatus. The handler keeps no state of its
 * own: it looks up the process's ServiceProcess and leaves the decision to handle_control.
 */
#include <windows.h>

#include <memory>

#include "service/control.h"
#include "service/win32/scm_win32.h"
#include "service/win32/service_name_win32.h"
#include "service/win32/service_process_win32.h"

namespace velaxis::service::win32 {

namespace {

class ScmStatusReporter final : public StatusReporter {
 public:
  explicit ScmStatusReporter(SERVICE_STATUS_HANDLE handle) : handle_(handle) {}

  os::Result<void> report(const ServiceStatus& status) override {
    SERVICE_STATUS record{};
    record.dwServiceType = status.service_type;
    record.dwCurrentState = status.current_state;
    record.dwControlsAccepted = status.controls_accepted;
    record.dwWin32ExitCode = status.win32_exit_code;
    record.dwServiceSpecificExitCode = status.service_specific_exit_code;
    record.dwCheckPoint = status.checkpoint;
    record.dwWaitHint = status.wait_hint;
    if (!::SetServiceStatus(handle_, &record)) return std::unexpected(os::last_os_error());
    return {};
  }

 private:
  // Not closed: a service status handle is never closed by its owner.
  SERVICE_STATUS_HANDLE handle_;
};

// Runs on the dispatcher's thread (the process's first thread).
DWORD WINAPI service_control_handler(DWORD control, DWORD /*event_type*/, LPVOID /*event_data*/, LPVOID /*context*/) {
  // Dereferences the pointer that run_service_dispatcher stores before it starts the dispatcher,
  // so that order must hold.
  ServiceProcess& process = current_service_process();
  return handle_control(control, ControlTargets{process.status, process.stop_slot, process.run_shutdown_pass});
}

}  // namespace

os::Result<std::unique_ptr<StatusReporter>> register_control_handler() {
  SERVICE_STATUS_HANDLE handle =
      ::RegisterServiceCtrlHandlerExW(kServiceNameWide.data(), &service_control_handler, nullptr);
  if (handle == nullptr) return std::unexpected(os::last_os_error());
  return std::make_unique<ScmStatusReporter>(handle);
}

}  // namespace velaxis::service::win32
