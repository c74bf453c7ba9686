#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "log/sink.h"
#include "os/clock.h"
#include "os/console_session.h"
#include "os/files.h"
#include "os/internet_settings_notice.h"
#include "os/registry.h"
#include "os/threads.h"
#include "runtime/runtime.h"
#include "slot/core_slot.h"
#include "watchdog/gui_files.h"
#include "watchdog/periods.h"

namespace velaxis::watchdog {

// What the watchdog needs of the process: the ports it reads and writes through, the service's
// core slot, the ProgramData folder as the composition root read it, and its log.
struct WatchdogPorts {
  os::ConsoleSession& console_session;
  os::Files& files;
  os::Registry& registry;
  os::InternetSettingsNotice& notice;
  os::Threads& threads;  // one thread per access to a GUI's file (FileWorkers)
  os::Clock& clock;
  slot::CoreSlot& core_slot;
  std::optional<std::string> program_data;
  // The watchdog's lines, without their tag (WatchdogSink in the product adds "[watchdog] ").
  log::Sink& log;
  Periods periods = kPeriods;
  // The bound on one access to a GUI's file; a test on a loaded machine gives its real files more.
  std::chrono::milliseconds file_access_bound = kFileAccessBound;
};

// The proxy watchdog as the process sees it: made once from its ports, started on the runtime
// (whose pool resolves for the port probe and whose task loop runs the rounds), and asked for
// the pre-shutdown pass. It keeps its readers, its clean-up and its tables to itself.
class ProxyWatchdog {
 public:
  explicit ProxyWatchdog(WatchdogPorts ports);
  ~ProxyWatchdog();
  ProxyWatchdog(const ProxyWatchdog&) = delete;
  ProxyWatchdog& operator=(const ProxyWatchdog&) = delete;

  // Once, with the runtime that outlives the loop.
  void start(runtime::Runtime& runtime);

  // The pre-shutdown pass's body, for service::run_shutdown_pass (which bounds it). Needs no
  // start: the pass never probes a port.
  boost::asio::awaitable<void> shutdown_pass();

 private:
  class Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace velaxis::watchdog
