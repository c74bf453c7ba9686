/*
 * Carries out each service operation as one self-contained exchange with the SCM: UTF-8 text
 * becomes UTF-16, a handle is opened with the rights the operation needs, the calls are made, and
 * the handles close on return. No handle or state is kept between operations. A failed call comes
 * back as an ScmError holding the call's name and the system error read right after it. start and
 * control only pass on a request, and the service changes state in its own time, so a caller that
 * needs the outcome follows them with wait_until_settled, which polls query.
 */
#include <windows.h>

#include <thread>
#include <vector>

#include "os/unique.h"
#include "os/utf8.h"
#include "scm.h"

namespace velaxis::scm_client {

namespace {

struct ScHandleTraits {
  using native = SC_HANDLE;
  // The SCM functions report failure with a null handle, not with INVALID_HANDLE_VALUE.
  static native invalid() noexcept { return nullptr; }
  static bool valid(native h) noexcept { return h != nullptr; }
  static void close(native h) noexcept {
    // CloseServiceHandle may overwrite the last error, and a handle can go out of scope before the
    // error of an earlier call has been read.
    DWORD saved = ::GetLastError();
    ::CloseServiceHandle(h);
    ::SetLastError(saved);
  }
};
using ScHandle = os::Unique<ScHandleTraits>;

// Call this directly after the failed call: it reads the thread's last error, which another API
// call could replace.
std::unexpected<ScmError> failure(std::string call) { return std::unexpected(ScmError{std::move(call), os::last_os_error()}); }

// A failed conversion gets a fixed error code instead of the last error. `what` takes the place of
// the call name, so text() begins with, for example, "service name failed: ".
std::unexpected<ScmError> bad_text(std::string what) {
  return std::unexpected(ScmError{std::move(what), os::make_os_error(ERROR_NO_UNICODE_TRANSLATION, "not valid UTF-8")});
}

ScmResult<ScHandle> open_manager(DWORD access) {
  ScHandle scm(::OpenSCManagerW(nullptr, nullptr, access));
  if (!scm) return failure("OpenSCManagerW");
  return scm;
}

// The manager handle closes on return; the service handle stays usable without it. `access` must
// cover everything the caller will do with the handle, and a right the account lacks shows up here
// as an OpenServiceW failure.
ScmResult<ScHandle> open_service(const std::string& name, DWORD access) {
  auto wide = os::utf8_to_wide(name);
  if (!wide) return bad_text("service name");
  auto scm = open_manager(SC_MANAGER_CONNECT);
  if (!scm) return std::unexpected(scm.error());
  ScHandle service(::OpenServiceW(scm->get(), wide->c_str(), access));
  if (!service) return failure("OpenServiceW");
  return service;
}

// The initialisers are positional, so their order must follow the fields of ServiceState.
ServiceState from_record(const SERVICE_STATUS_PROCESS& s) {
  return ServiceState{s.dwServiceType,  s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                      s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint, s.dwProcessId, s.dwServiceFlags};
}

// SERVICE_STATUS carries no process id or flags. The two zeros mean "not reported", not that the
// service has no process.
ServiceState from_record(const SERVICE_STATUS& s) {
  return ServiceState{s.dwServiceType,  s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                      s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint, 0, 0};
}

// A relative path is resolved against this process's current directory, which is not the one the
// SCM starts services from. The file need not exist for this to succeed, so callers check that
// separately.
ScmResult<std::wstring> absolute_path(const std::string& path) {
  auto wide = os::utf8_to_wide(path);
  if (!wide) return bad_text("executable path");
  // The sizing call counts the terminating null and the second call does not: for C:\a\b.exe,
  // needed is 11 and length is 10, and the resize drops the spare character.
  DWORD needed = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (needed == 0) return failure("GetFullPathNameW");
  std::wstring full(needed, L'\0');
  DWORD length = ::GetFullPathNameW(wide->c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return failure("GetFullPathNameW");
  full.resize(length);
  return full;
}

}  // namespace

std::string state_name(std::uint32_t state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
  }
}

ScmResult<void> install(const std::string& name, const std::string& exe_path, const std::string& display_name) {
  auto wide_name = os::utf8_to_wide(name);
  auto wide_display = os::utf8_to_wide(display_name);
  if (!wide_name || !wide_display) return bad_text("service name");
  auto path = absolute_path(exe_path);
  if (!path) return std::unexpected(path.error());
  // CreateServiceW would accept the path of a missing file, and the mistake would surface only
  // when the service is started.
  if (::GetFileAttributesW(path->c_str()) == INVALID_FILE_ATTRIBUTES) return failure("GetFileAttributesW");
  const std::wstring binary_path = L"\"" + *path + L"\"";
  auto scm = open_manager(SC_MANAGER_CREATE_SERVICE);
  if (!scm) return std::unexpected(scm.error());
  ScHandle service(::CreateServiceW(scm->get(), wide_name->c_str(), wide_display->c_str(), SERVICE_QUERY_STATUS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                    binary_path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return failure("CreateServiceW");
  return {};
}

// A definition in the SCM's UTF-16, its executable made absolute, quoted, and found to exist.
struct WideDefinition {
  std::wstring name;
  std::wstring display_name;
  std::wstring description;
  std::wstring binary_path;
};

// Runs every check on the definition before the SCM is contacted, so bad text or a missing
// executable leaves the registration untouched in both install and update.
ScmResult<WideDefinition> widen(const ServiceDefinition& d) {
  auto wide_name = os::utf8_to_wide(d.name);
  auto wide_display = os::utf8_to_wide(d.display_name);
  auto wide_description = os::utf8_to_wide(d.description);
  if (!wide_name || !wide_display || !wide_description) return bad_text("service name");
  auto path = absolute_path(d.exe_path);
  if (!path) return std::unexpected(path.error());
  if (::GetFileAttributesW(path->c_str()) == INVALID_FILE_ATTRIBUTES) return failure("GetFileAttributesW");
  return WideDefinition{std::move(*wide_name), std::move(*wide_display), std::move(*wide_description),
                        L"\"" + *path + L"\""};
}

ScmResult<void> install(const ServiceDefinition& d) {
  auto wide = widen(d);
  if (!wide) return std::unexpected(wide.error());
  auto scm = open_manager(SC_MANAGER_CREATE_SERVICE);
  if (!scm) return std::unexpected(scm.error());
  // SERVICE_CHANGE_CONFIG is for the ChangeServiceConfig2W calls below, SERVICE_START is required
  // to set a restart action, and DELETE lets undo remove the service.
  ScHandle service(::CreateServiceW(scm->get(), wide->name.c_str(), wide->display_name.c_str(),
                                    SERVICE_CHANGE_CONFIG | SERVICE_START | DELETE, SERVICE_WIN32_OWN_PROCESS,
                                    d.automatic_start ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
                                    SERVICE_ERROR_NORMAL, wide->binary_path.c_str(), nullptr, nullptr, nullptr, nullptr,
                                    nullptr));
  if (!service) return failure("CreateServiceW");
  // A registration that lacks its description or its restarts is not the product's: take it back.
  auto undo = [&](std::string call) {
    // Taken before DeleteService, which would replace the last error with its own.
    auto error = failure(std::move(call));
    ::DeleteService(service.get());
    return error;
  };
  SERVICE_DESCRIPTIONW description{wide->description.data()};
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description)) {
    return undo("ChangeServiceConfig2W(SERVICE_CONFIG_DESCRIPTION)");
  }
  std::vector<SC_ACTION> actions;
  // Delays are in milliseconds and must fit a DWORD; the reset period below is in seconds.
  for (auto delay : d.restart_delays) actions.push_back(SC_ACTION{SC_ACTION_RESTART, static_cast<DWORD>(delay.count())});
  // The SCM repeats the last action for all further failures, so without this entry the last
  // restart would go on for ever. Delays of 5000 and 10000 become restart after 5000, restart
  // after 10000, none: the third failure in a row is left alone.
  if (!actions.empty()) actions.push_back(SC_ACTION{SC_ACTION_NONE, 0});
  SERVICE_FAILURE_ACTIONSW failure_actions{};
  failure_actions.dwResetPeriod = static_cast<DWORD>(d.reset_period.count());
  failure_actions.cActions = static_cast<DWORD>(actions.size());
  failure_actions.lpsaActions = actions.data();
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure_actions)) {
    return undo("ChangeServiceConfig2W(SERVICE_CONFIG_FAILURE_ACTIONS)");
  }
  // Every SCM since Vista has this setting; one that answers ERROR_INVALID_LEVEL (Wine 8) lacks
  // it, and the restarts then follow crashes only, which settings() shows.
  SERVICE_FAILURE_ACTIONS_FLAG on_non_crash{TRUE};
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_non_crash) &&
      ::GetLastError() != ERROR_INVALID_LEVEL) {
    return undo("ChangeServiceConfig2W(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG)");
  }
  return {};
}

// The two changes are separate and there is no undo: if the description fails, the new path and
// display name are already stored. A running service keeps its old executable until it is
// restarted.
ScmResult<void> update(const ServiceDefinition& d) {
  auto wide = widen(d);
  if (!wide) return std::unexpected(wide.error());
  auto service = open_service(d.name, SERVICE_CHANGE_CONFIG);
  if (!service) return std::unexpected(service.error());
  // SERVICE_NO_CHANGE and the null arguments keep the stored values. The service type is passed
  // explicitly and is set to own process whatever it was.
  if (!::ChangeServiceConfigW(service->get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                              wide->binary_path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                              wide->display_name.c_str())) {
    return failure("ChangeServiceConfigW");
  }
  SERVICE_DESCRIPTIONW description{wide->description.data()};
  if (!::ChangeServiceConfig2W(service->get(), SERVICE_CONFIG_DESCRIPTION, &description)) {
    return failure("ChangeServiceConfig2W(SERVICE_CONFIG_DESCRIPTION)");
  }
  return {};
}

ScmResult<void> set_start_type(const std::string& name, bool automatic, bool delayed) {
  auto service = open_service(name, SERVICE_CHANGE_CONFIG);
  if (!service) return std::unexpected(service.error());
  if (!::ChangeServiceConfigW(service->get(), SERVICE_NO_CHANGE, automatic ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
                              SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    return failure("ChangeServiceConfigW");
  }
  // The delayed flag applies only to automatic start, so the start type is set first. If this call
  // fails, the new start type stays in force.
  SERVICE_DELAYED_AUTO_START_INFO info{delayed ? TRUE : FALSE};
  if (delayed && !::ChangeServiceConfig2W(service->get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info)) {
    return failure("ChangeServiceConfig2W(SERVICE_CONFIG_DELAYED_AUTO_START_INFO)");
  }
  return {};
}

ScmResult<ServiceSettings> settings(const std::string& name) {
  auto service = open_service(name, SERVICE_QUERY_CONFIG);
  if (!service) return std::unexpected(service.error());
  ServiceSettings out;
  // The first call has no buffer and is expected to fail; it only fills in `needed`. If that is
  // still 0, it failed for another reason, and its error is the one reported.
  DWORD needed = 0;
  ::QueryServiceConfigW(service->get(), nullptr, 0, &needed);
  // Larger than the structure itself, because the strings it points to lie in the same buffer.
  // They must be copied out while the buffer lives.
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (needed == 0 || !::QueryServiceConfigW(service->get(), config, needed, &needed)) return failure("QueryServiceConfigW");
  out.binary_path = os::wide_to_utf8(config->lpBinaryPathName ? config->lpBinaryPathName : L"").value_or("");
  out.account = os::wide_to_utf8(config->lpServiceStartName ? config->lpServiceStartName : L"").value_or("");
  out.start_type = config->dwStartType;
  // Sizes and reads one level of QueryServiceConfig2W. For an unsupported level the size stays 0,
  // the second call fails too, and the caller can read its error from GetLastError. The one-byte
  // minimum keeps the buffer from being empty.
  auto query2 = [&](DWORD level, std::vector<BYTE>& into) {
    DWORD size = 0;
    ::QueryServiceConfig2W(service->get(), level, nullptr, 0, &size);
    into.assign(size == 0 ? 1 : size, 0);
    return ::QueryServiceConfig2W(service->get(), level, into.data(), size, &size) != FALSE;
  };
  // Shared by all levels: each query2 call invalidates pointers into the previous result, so a
  // level is copied to `out` before the next is read.
  std::vector<BYTE> two;
  if (!query2(SERVICE_CONFIG_DESCRIPTION, two)) return failure("QueryServiceConfig2W(SERVICE_CONFIG_DESCRIPTION)");
  const auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(two.data());
  if (description->lpDescription) out.description = os::wide_to_utf8(description->lpDescription).value_or("");
  // Any failure here just leaves the field absent, unlike the levels below, where only
  // ERROR_INVALID_LEVEL is tolerated.
  if (query2(SERVICE_CONFIG_DELAYED_AUTO_START_INFO, two)) {
    out.delayed_auto_start = reinterpret_cast<SERVICE_DELAYED_AUTO_START_INFO*>(two.data())->fDelayedAutostart != FALSE;
  }
  if (!query2(SERVICE_CONFIG_FAILURE_ACTIONS, two)) {
    if (::GetLastError() == ERROR_INVALID_LEVEL) return out;
    return failure("QueryServiceConfig2W(SERVICE_CONFIG_FAILURE_ACTIONS)");
  }
  const auto* actions = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(two.data());
  out.reset_period_s = actions->dwResetPeriod;
  // An empty list means that no restarts are set; an absent one means that the SCM could not say.
  out.restart_delays.emplace();
  for (DWORD i = 0; i < actions->cActions; ++i) {
    // Skipping other action types drops the closing "none" that install adds, so the delays read
    // back as they were given.
    if (actions->lpsaActions[i].Type == SC_ACTION_RESTART) out.restart_delays->emplace_back(actions->lpsaActions[i].Delay);
  }
  if (!query2(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, two)) {
    if (::GetLastError() == ERROR_INVALID_LEVEL) return out;
    return failure("QueryServiceConfig2W(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG)");
  }
  out.failure_actions_on_non_crash = reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(two.data())->fFailureActionsOnNonCrashFailures != FALSE;
  return out;
}

// Does not stop the service. DeleteService only marks it, and the entry goes once the service has
// stopped and all handles to it are closed.
ScmResult<void> uninstall(const std::string& name) {
  auto service = open_service(name, DELETE);
  if (!service) return std::unexpected(service.error());
  if (!::DeleteService(service->get())) return failure("DeleteService");
  return {};
}

ScmResult<ServiceState> query(const std::string& name) {
  auto service = open_service(name, SERVICE_QUERY_STATUS);
  if (!service) return std::unexpected(service.error());
  SERVICE_STATUS_PROCESS record{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service->get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&record), sizeof record,
                              &needed)) {
    return failure("QueryServiceStatusEx");
  }
  return from_record(record);
}

// A service that is already running gives a failure with ERROR_SERVICE_ALREADY_RUNNING.
ScmResult<void> start(const std::string& name) {
  auto service = open_service(name, SERVICE_START);
  if (!service) return std::unexpected(service.error());
  if (!::StartServiceW(service->get(), 0, nullptr)) return failure("StartServiceW");
  return {};
}

ScmResult<ServiceState> control(const std::string& name, std::uint32_t code) {
  // Stop needs SERVICE_STOP, Interrogate SERVICE_INTERROGATE, user codes 128-255
  // SERVICE_USER_DEFINED_CONTROL; asking for all three serves every code.
  auto service = open_service(name, SERVICE_STOP | SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL);
  if (!service) return std::unexpected(service.error());
  SERVICE_STATUS record{};
  if (!::ControlService(service->get(), code, &record)) return failure("ControlService");
  return from_record(record);
}

// Running out of time is not an error: the caller must look at current_state to tell it from
// success. A failed query ends the wait at once.
ScmResult<ServiceState> wait_until_settled(const std::string& name, std::chrono::milliseconds timeout,
                                           std::uint32_t want_state) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto state = query(name);
    if (!state) return state;
    // No service state has the value 0, so it can mean "no particular state". When waiting for
    // RUNNING, a service that falls back to STOPPED is polled until the timeout.
    const bool settled = want_state != 0 ? state->current_state == want_state
                                         : state->current_state != SERVICE_START_PENDING &&
                                               state->current_state != SERVICE_STOP_PENDING;
    // Tested after the query, so even a timeout of 0 returns one real state.
    if (settled || std::chrono::steady_clock::now() >= deadline) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace velaxis::scm_client
