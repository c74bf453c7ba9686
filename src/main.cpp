// velaxis-helper.exe: the process entry and composition root of the helper service. It creates
// the process-wide state once, wires the adapters into the logic, and hands the process to the
// service control dispatcher; the service body never runs outside the SCM.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "build/expected_digest.h"
#include "launcher/core_verifier.h"
#include "log/channel.h"
#include "log/file.h"
#include "log/watchdog_sink.h"
#include "os/clock.h"
#include "os/console_session.h"
#include "os/current_process.h"
#include "os/environment.h"
#include "os/files.h"
#include "os/internet_settings_notice.h"
#include "os/named_pipes.h"
#include "os/processes.h"
#include "os/registry.h"
#include "os/security_source.h"
#include "os/sleeper.h"
#include "os/tcp_peers.h"
#include "os/threads.h"
#include "pipe_probe/probe.h"
#include "pipe_probe/startup.h"
#include "runtime/runtime.h"
#include "service/body.h"
#include "hub/procedures/boot_epoch.h"
#include "slot/core_slot.h"
#include "hub/procedures/owner_admission.h"
#include "hub/procedures/owner_start.h"
#include "hub/procedures/owner_stop.h"
#include "hub/binding/product_routes.h"
#include "hub/procedures/v1_start_stop.h"
#include "service/scm_log.h"
#include "service/service_main.h"
#include "service/service_process.h"
#include "service/shutdown_pass.h"
#include "service/unreportable.h"
#include "service/win32/event_source_win32.h"
#include "service/win32/scm_win32.h"
#include "sync/one_shot.h"
#include "watchdog/proxy_watchdog.h"

namespace {

using namespace velaxis;

// The test flavour's allowance for Wine, which shows the folders of other Unix users (above a
// build tree: /, /home) as the anonymous account's; a release is never built with it.
#ifdef VELAXIS_TRUST_ANONYMOUS_FOLDERS
constexpr bool kTrustAnonymousFolders = true;
#else
constexpr bool kTrustAnonymousFolders = false;
#endif

// The test flavour's allowance for Wine, which lists every loopback connection without its
// owner: such a connection counts as the claimed owner's own. A release is never built with it.
#ifdef VELAXIS_TRUST_UNREPORTED_PEER
constexpr bool kTrustUnreportedPeer = true;
#else
constexpr bool kTrustUnreportedPeer = false;
#endif

// The watchdog's pace. The test flavour builds a second service executable whose watchdog runs
// on shortened periods, so that most of its end-to-end tests need not wait out the real ones; a
// release is never built with them.
#ifdef VELAXIS_WATCHDOG_TEST_PERIODS
constexpr watchdog::Periods kWatchdogPeriods{std::chrono::seconds{3}, std::chrono::seconds{2}, std::chrono::seconds{2}};
#else
constexpr watchdog::Periods kWatchdogPeriods = watchdog::kPeriods;
#endif

// Everything that lives as long as the process. No log file or folder is touched until the
// first write, so a launch from a console (which never gets past the dispatcher) logs nothing.
struct Host {
  Host()
      : program_data(os::environment_variable("ProgramData")),
        log_file(os::system_files(), os::system_clock(), program_data,
                 os::system_security_source().process_account().value_or(std::string(log::kLocalSystem))),
        threads([this](std::string_view thread, std::string_view what) { log_escaped_exception(thread, what); }),
        log_channel(log_file, threads),
        scm_log(threads, log_file),
        start_failure_event(threads, start_failure_report),
        unreported_exit_event(threads, unreported_exit_report) {}

  // Straight to the file: the thread that threw may be the log channel's own worker.
  void log_escaped_exception(std::string_view thread, std::string_view what) {
    std::string message = "[helper] thread ";
    message += thread.empty() ? std::string_view("(unnamed)") : thread;
    message += " ended by an exception: ";
    message += what;
    log_file.write(message);
  }

  void terminate_unreportable(std::string_view text) {
    // N.B. The event first: terminate_unreportable ends the process once helper.log has the line.
    unreported_exit_event.write(text);
    service::terminate_unreportable(text, scm_log, &service::win32::end_process_now);
  }

  service::BodyResult run_body(runtime::Runtime& runtime) {
    const service::BodyDeps deps{
        .runtime = runtime,
        .clock = os::system_clock(),
        .stop_slot = process.stop_slot,
        .status = process.status,
        .register_control_handler = &service::win32::register_control_handler,
        .log = log_channel,
        .scm_log = scm_log,
        .terminate_unreportable = [this](std::string_view text) { terminate_unreportable(text); },
        .start_startup_probe =
            [this](runtime::Runtime& runtime) {
              runtime.blocking().post([this] {
                pipe_probe::run_startup_pipe_probe(probe_deps, log_file);
              });
            },
        .start_watchdog = [this](runtime::Runtime& runtime) { proxy_watchdog.start(runtime); },
        .build_route_table =
            [this](std::shared_ptr<const sync::OneShot<>> stopping) {
              return std::make_shared<const http::RouteTable>(hub::build_product_routes(hub::ProductRouteDeps{
                  .expected_digest = std::string(build::expected_core_digest()),
                  .boot_epoch = boot_epoch.value(),
                  .logs_body = [this] { return log_channel.logs_reply(); },
                  .run_pipe_probe = [this] { return pipe_probe::run_pipe_probe(probe_deps); },
                  .v1_start = [this, stopping](const hub::StartParams& params) {
                    return hub::handle_v1_start(v1_deps(stopping.get()), params);
                  },
                  .v1_stop = [this, stopping] { return hub::handle_v1_stop(v1_deps(stopping.get())); },
                  .owner_start = [this](const hub::OwnerStartParams& params) { return hub::owner_start(owner_deps(), params); },
                  .owner_stop = [this](const hub::OwnerStopParams& params) { return hub::owner_stop(owner_deps(), params); },
                  .admit_owner = [this](std::string_view route, const hub::OwnerClaim& claim,
                                        const os::TcpEnds& ends) { return owner_admission.refuse(route, claim, ends); },
                  .log = log_channel,
              }));
            },
        .run_identity = "version " VELAXIS_VERSION_TEXT ", pid " + std::to_string(os::current_process_id()) +
                        ", boot epoch " + std::to_string(boot_epoch.value()),
        .report_failure = &start_failure_event,
    };
    return service::run_service_body(deps);
  }

  hub::V1Deps v1_deps(const sync::OneShot<>* stopping) {
    return hub::V1Deps{core_slot,          os::system_files(), os::system_processes(), threads,
                       os::system_clock(), verifier,           log_channel,            stopping};
  }

  hub::OwnerDeps owner_deps() {
    return hub::OwnerDeps{core_slot,          os::system_files(), os::system_processes(), threads,
                          os::system_clock(), verifier,           log_channel,            boot_epoch.value()};
  }

  void service_main() {
    service::run_service_main(service::ServiceMainDeps{
        .create_runtime =
            [this] {
              // A raw task on the pool that throws is logged and ends alone, as a thread's body does.
              return runtime::Runtime::create(
                  0, runtime::BlockingPool::Options{.escaped = [this](std::string_view thread, std::string_view what) {
                    log_escaped_exception(thread, what);
                  }});
            },
        .terminate_unreportable = [this](std::string_view text) { terminate_unreportable(text); },
        .run_body = [this](runtime::Runtime& runtime) { return run_body(runtime); },
    });
  }

  const std::optional<std::string> program_data;  // read once, for the whole process
  log::LogFile log_file;
  // Every thread the service starts through the port; one that throws ends alone and is logged.
  os::SystemThreads threads;
  log::LogChannel log_channel;
  service::ScmLog scm_log;
  // The failures that also go to the Application log, each write bounded as scm_log's are.
  service::win32::FailureEventSink start_failure_report{service::win32::FailureEvent::start_failed};
  service::win32::FailureEventSink unreported_exit_report{service::win32::FailureEvent::ended_unreported};
  service::ScmLog start_failure_event;
  service::ScmLog unreported_exit_event;
  log::WatchdogSink watchdog_log{log_file};
  hub::BootEpoch boot_epoch{os::system_clock(), os::current_process_id()};
  pipe_probe::PipeProbeState probe_state;
  const pipe_probe::PipeProbeDeps probe_deps{
      .pipes = os::system_named_pipes(),
      .threads = threads,
      .clock = os::system_clock(),
      .sleeper = os::system_sleeper(),
      .process_id = os::current_process_id(),
      .state = probe_state,
  };
  launcher::CoreVerifier verifier{
      std::string(build::expected_core_digest()), os::system_files(), threads, os::system_clock(),
      launcher::CoreFolders{os::system_security_source(),
                            // An account that cannot be read trusts no one beyond the built-in ones.
                            launcher::TrustedAccounts(os::system_security_source().process_account().value_or(""),
                                                      kTrustAnonymousFolders)}};
  const hub::OwnerAdmission owner_admission{
      hub::AdmissionDeps{os::system_tcp_peers(), os::system_processes(), kTrustUnreportedPeer}, log_channel,
      boot_epoch.value()};
  // N.B. Never emptied when the service stops: a running core is left running.
  slot::CoreSlot core_slot{os::system_processes(), os::system_clock()};
  watchdog::ProxyWatchdog proxy_watchdog{watchdog::WatchdogPorts{
      .console_session = os::system_console_session(),
      .files = os::system_files(),
      .registry = os::system_registry(),
      .notice = os::system_internet_settings_notice(),
      .threads = threads,
      .clock = os::system_clock(),
      .core_slot = core_slot,
      .program_data = program_data,
      .log = watchdog_log,
      .periods = kWatchdogPeriods,
  }};
  service::ServiceProcess process;
};

}  // namespace

int wmain(int /*argc*/, wchar_t** /*argv*/) {
  // N.B. Never destroyed: the dispatcher returns as soon as Stopped is reported, while the
  // service-main thread may still be shutting its runtime down with these objects in use.
  Host* host = new Host();
  host->process.run_shutdown_pass = [host] {
    service::run_shutdown_pass([host] { return host->proxy_watchdog.shutdown_pass(); });
  };
  host->process.service_main = [host] { host->service_main(); };
  const int exit_code = service::win32::run_service_dispatcher(host->process);
  // N.B. _Exit, not a return: returning runs static destructors (Winsock clean-up among them)
  // under the feet of the service-main thread, which may still be shutting down.
  std::_Exit(exit_code);
}
