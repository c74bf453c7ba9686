#pragma once

// The SCM as the process sees it: the dispatcher, the control handler's registration, the
// status reports and the process's end. The declarations are free of Win32 types; only the
// *_win32.cpp files behind them include <windows.h>.

#include <cstdint>
#include <memory>

#include "os/error.h"
#include "service/service_process.h"
#include "service/status.h"

namespace velaxis::service::win32 {

// The process entry's work: hands the process to StartServiceCtrlDispatcherW with the one
// service, whose callbacks reach `process`. Returns the process exit code: 0 once the service
// has stopped, 1 (after an "Error: " line on standard error) when the dispatcher cannot start,
// as when the executable is launched from a console.
int run_service_dispatcher(ServiceProcess& process);

// RegisterServiceCtrlHandlerExW with the service's name and its control handler; the reporter
// calls SetServiceStatus on the handle it returned.
os::Result<std::unique_ptr<StatusReporter>> register_control_handler();

// Ends the process at once with `exit_code`: TerminateProcess on itself, so that no other
// thread runs on, no DLL detach code runs and nothing is reported.
[[noreturn]] void end_process_now(std::uint32_t exit_code);

// Opts the process into redirection trust (ProcessRedirectionTrustPolicy): junctions that a
// non-administrator created are not followed by this process. Ignored where the system lacks it.
void enable_redirection_guard() noexcept;

}  // namespace velaxis::service::win32
