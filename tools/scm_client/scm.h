#pragma once

// A small client of the service control manager for the helper service: what the velaxis-scm
// tool does, and what the end-to-end tests drive the service with. Windows only.
//
// N.B. ControlServiceExW is never called: Wine does not implement it and the caller crashes.
// ControlService does the same for the controls used here.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// How the installed product registers the service: automatic start, a description, and failure
// actions that restart it, also when it stops itself with an error (the SCM counts only crashes
// otherwise, and a service that cannot bind its port stops with an error code).
struct ServiceDefinition {
  std::string name;
  std::string exe_path;
  std::string display_name;
  std::string description;
  bool automatic_start = true;
  // Restarts after each of these delays, then none until the count is reset.
  std::vector<std::chrono::milliseconds> restart_delays;
  std::chrono::seconds reset_period{0};
};
ScmResult<void> install(const ServiceDefinition& definition);
// An upgrade of an existing registration in place (ChangeServiceConfigW / ChangeServiceConfig2W):
// the binary path, display name and description become the definition's; the start type, the
// delayed-start flag, the account and the failure actions stay as they are, since an
// administrator may have changed them since the first install.
ScmResult<void> update(const ServiceDefinition& definition);
// What an administrator does with `sc config NAME start= auto|delayed-auto|demand`. The delayed
// flag is set only when asked for, so an SCM without it (Wine 8) still takes the other two.
ScmResult<void> set_start_type(const std::string& name, bool automatic, bool delayed);

// The registration as the SCM holds it (QueryServiceConfigW / QueryServiceConfig2W).
struct ServiceSettings {
  std::string binary_path;
  std::uint32_t start_type = 0;
  std::string account;
  std::string description;
  // Failure actions and their flag are absent where the SCM cannot report them (Wine 8 accepts
  // the actions and keeps nothing, and has no flag at all).
  std::optional<std::vector<std::chrono::milliseconds>> restart_delays;
  std::uint32_t reset_period_s = 0;
  std::optional<bool> failure_actions_on_non_crash;
  // Automatic start delayed until after boot; absent where the SCM cannot report it.
  std::optional<bool> delayed_auto_start;
};
ScmResult<ServiceSettings> settings(const std::string& name);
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
