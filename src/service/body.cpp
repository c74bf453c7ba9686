#include "service/body.h"

#include <string>
#include <utility>

#include "http/server.h"
#include "runtime/runtime.h"

namespace velaxis::service {

namespace {

constexpr std::string_view kListenAddress = "127.0.0.1";

// Steps from the bind to the end of serving; a failure here still ends in a Stopped report.
BodyResult serve(const BodyDeps& deps, const StopSignal::Receiver& stop) {
  auto stopping = std::make_shared<sync::OneShot<>>();
  auto routes = deps.build_route_table(stopping);

  // No address option of any kind: a port held by another process fails the bind.
  auto bound = http::Server::bind(deps.runtime, deps.clock, std::move(routes), kListenAddress, deps.port, kListenBacklog);
  if (!bound) {
    return std::unexpected(ServiceBodyError{"bind " + std::string(kListenAddress) + ":" + std::to_string(deps.port) +
                                            " failed: " + bound.error().message});
  }
  std::unique_ptr<http::Server> server = std::move(*bound);
  if (deps.on_listening) deps.on_listening(server->port());

  if (auto running = report_running(deps.status); !running) {
    deps.scm_log.write("[scm] report Running failed after successful bind: " + running.error().message);
    server.reset();  // closes the listener
    return std::unexpected(ServiceBodyError{"report Running failed: " + running.error().message});
  }

  server->start();
  // A signal given before this point (any time after the sender went into the slot) returns at
  // once, and the server drains what little it has.
  stop.wait();
  // N.B. Handlers first: a request the server lets finish must learn of the stop before it
  // would act.
  stopping->set();
  server->stop_gracefully();
  // No time limit, but nothing a client sends can hold it: only a request that has acted (a
  // version-1 /stop waiting for its core to exit) and bounded work (owner requests, the pipe
  // probe) are waited for.
  server->wait_drained();
  return {};
}

}  // namespace

std::string run_start_line(std::string_view run_identity) {
  return "[scm] run starts: " + std::string(run_identity);
}

std::string run_stop_line(std::string_view run_identity, bool success) {
  return "[scm] run stops: " + std::string(run_identity) +
         (success ? ", without error" : ", with an error (service-specific exit code 1)");
}

BodyResult run_service_body(const BodyDeps& deps) {
  // The stop signal first: the control handler can reach it from here on.
  auto [sender, receiver] = StopSignal::create();
  deps.stop_slot.put(std::move(sender));

  // Register the control handler; its reporter serves every later report.
  auto registered = deps.register_control_handler();
  if (!registered) {
    std::string text = "register control handler failed: " + registered.error().message;
    deps.terminate_unreportable(text);
    return std::unexpected(ServiceBodyError{std::move(text)});
  }
  deps.status.set(std::move(*registered));
  deps.scm_log.write(run_start_line(deps.run_identity));

  // Seen through /logs only: the message carries no "[ipc-out]" tag.
  deps.log.write("[helper] startup marker QL_HELPER_PORT=" + std::to_string(kHelperPort));

  // The startup pipe probe, on the blocking pool; its result is only logged.
  if (deps.start_startup_probe) deps.start_startup_probe(deps.runtime);

  // The watchdog loop, a task on the runtime that nothing waits for.
  if (deps.start_watchdog) deps.start_watchdog(deps.runtime);

  // Route table, listener, Running, serving and the graceful drain.
  BodyResult result = serve(deps, receiver);

  // The end of the run, for success and failure alike.
  if (!result) {
    deps.scm_log.write("[scm] service body failed: " + result.error().text);
    if (deps.report_failure) deps.report_failure->write(result.error().text);
  }
  // N.B. Before Stopped is reported: the SCM may end the process soon after.
  deps.scm_log.write(run_stop_line(deps.run_identity, result.has_value()));
  if (auto stopped = report_stopped(deps.status, result.has_value()); !stopped) {
    deps.terminate_unreportable("report Stopped failed: " + stopped.error().message);
  }
  return result;
}

}  // namespace velaxis::service
