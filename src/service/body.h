#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "log/sink.h"
#include "os/clock.h"
#include "os/error.h"
#include "service/identity.h"
#include "service/status.h"
#include "service/stop_signal.h"
#include "sync/one_shot.h"

namespace velaxis::runtime {
class Runtime;
}
namespace velaxis::http {
class RouteTable;
}

namespace velaxis::service {

inline constexpr int kListenBacklog = 128;

// The failure of one run, fully formatted.
struct ServiceBodyError {
  std::string text;
  friend bool operator==(const ServiceBodyError&, const ServiceBodyError&) = default;
};

using BodyResult = std::expected<void, ServiceBodyError>;

// Everything one run of the service body works with. The process-wide pieces (status handle,
// stop slot, logs) belong to the composition root; the body only borrows them.
struct BodyDeps {
  runtime::Runtime& runtime;
  // Monotonic time for the control server's read deadlines.
  os::Clock& clock;
  StopSenderSlot& stop_slot;
  StatusHandle& status;
  // RegisterServiceCtrlHandlerExW, producing the reporter for every later status report.
  std::function<os::Result<std::unique_ptr<StatusReporter>>()> register_control_handler;
  // The log channel, for the ordinary lines of the run.
  log::Sink& log;
  // The ScmLog of the process, for the lines of a run that may be ending with the process.
  log::Sink& scm_log;
  // Does not return in the product; a test's may, and the body then returns at once.
  std::function<void(std::string_view)> terminate_unreportable;
  // Hands the startup pipe probe to the runtime's blocking pool; nothing waits for it.
  std::function<void(runtime::Runtime&)> start_startup_probe;
  // Starts the watchdog loop as a task on the runtime; it ends when the runtime shuts down.
  std::function<void(runtime::Runtime&)> start_watchdog;
  // Builds the run's routes. `stopping` is given when the run begins to stop, before the server
  // is told: handlers that have not acted by then end without acting.
  std::function<std::shared_ptr<const http::RouteTable>(std::shared_ptr<const sync::OneShot<>> stopping)>
      build_route_table;
  // kHelperPort in the product; tests bind port 0 and learn the port from on_listening.
  std::uint16_t port = kHelperPort;
  // Called with the bound port once the listener is bound, before Running is reported; may be
  // empty.
  std::function<void(std::uint16_t)> on_listening;
  // Names the run in its start and stop lines in helper.log ("version 0.1.0, pid 1234, boot
  // epoch 5"), so that an administrator sees where one run ends and the next begins.
  std::string run_identity;
  // Tells the system's event log that the run failed, with the text of its "[scm] service body
  // failed" line; may be null.
  log::Sink* report_failure = nullptr;
};

// The lines the body writes to helper.log at the start and at the end of each run.
std::string run_start_line(std::string_view run_identity);
std::string run_stop_line(std::string_view run_identity, bool success);

// One run: from registering the control handler to reporting Stopped. Blocks the calling thread
// (the service-main thread) while the runtime serves. A result other than success has been
// logged and reported as a failed Stopped already.
BodyResult run_service_body(const BodyDeps& deps);

}  // namespace velaxis::service
