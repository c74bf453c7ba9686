#pragma once

// A small client of the service control manager for the helper service: what the velaxis-scm
// tool does, and what the end-to-end tests drive the service with. Windows only.
//
// N.B. ControlServiceExW is never called: Wine does not implement it and the caller crashes.
// ControlService does the same for the controls used here.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"
#include "service/identity.h"

namespace velaxis::scm_client {

inline constexpr std::string_view kDefaultServiceName = service::kServiceName;

// SERVICE_STATUS_PROCESS as the tool shows it.
struct ServiceState {
  std::uint32_t service_type = 0;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t checkpoint = 0;
  std::uint32_t wait_hint = 0;
  std::uint32_t process_id = 0;
  std::uint32_t service_flags = 0;
};

// SERVICE_STOPPED .. SERVICE_PAUSED by name, "UNKNOWN" otherwise.
std::string state_name(std::uint32_t state);

// A failure of one SCM call: which call and the system error.
struct ScmError {
  std::string call;
  os::OsError error;
  std::string text() const { return call + " failed: " + error.message; }
};

template <class T>
using ScmResult = std::expected<T, ScmError>;

// CreateServiceW: own process, demand start, LocalSystem, the binary path made absolute and
// quoted (an unquoted path with blanks would let C:\Program.exe run in its place).
ScmResult<void> install(const std::string& name, const std::string& exe_path, const std::string& display_name);
ScmResult<void> uninstall(const std::string& name);
ScmResult<ServiceState> query(const std::string& name);
// StartServiceW only; wait_until_settled waits for the outcome.
ScmResult<void> start(const std::string& name);
// ControlService with `code`; on success, the status the SCM answered with.
ScmResult<ServiceState> control(const std::string& name, std::uint32_t code);

// Polls query() until the state is no longer START_PENDING / STOP_PENDING (or, with
// `want_state`, until it is that state), or until `timeout` has passed; returns the last state.
ScmResult<ServiceState> wait_until_settled(const std::string& name, std::chrono::milliseconds timeout,
                                           std::uint32_t want_state = 0);

}  // namespace velaxis::scm_client
