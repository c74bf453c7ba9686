/*
 * Builds the proxy watchdog from its ports and ties its life to one object. SystemSurroundings
 * adapts the real readers, port prober and clean-up to the interface the Watchdog calls, and Parts
 * owns them all. start() makes the prober and then launches the loop; shutdown_pass() runs on the
 * same Watchdog, so it sees the observations the loop has recorded.
 */
#include "watchdog/proxy_watchdog.h"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "watchdog/file_workers.h"
#include "watchdog/gui_file_access.h"
#include "watchdog/periods.h"
#include "watchdog/port_probe.h"
#include "watchdog/proxy_cleanup.h"
#include "watchdog/proxy_settings.h"
#include "watchdog/watchdog.h"

namespace velaxis::watchdog {
namespace {

// The check's surroundings in the service: the real readers, bounded where a user can stall them.
class SystemSurroundings final : public Surroundings {
 public:
  // Only stores references, so the prober may still be empty here; probe_port looks at it on each
  // call.
  SystemSurroundings(os::ConsoleSession& console, os::Registry& registry, GuiFileAccess& gui, ProxyCleanup& cleanup,
                     std::optional<PortProber>& prober)
      : console_(console), registry_(registry), gui_(gui), cleanup_(cleanup), prober_(prober) {}

  std::optional<std::string> console_user_sid() override { return console_.active_user_sid(); }

  boost::asio::awaitable<LockState> probe_gui_lock(std::string_view sid) override { return gui_.probe_gui_lock(sid); }

  boost::asio::awaitable<std::optional<Observation>> read_owner_marker(std::string_view sid) override {
    return gui_.read_owner_marker(sid);
  }

  os::Result<ProxySettings> read_proxy_settings(std::string_view sid) override {
    // The namespace is spelled out because the member of the same name hides the free function.
    return watchdog::read_proxy_settings(registry_, sid);
  }

  boost::asio::awaitable<PortAnswer> probe_port(std::string host, std::uint16_t port) override {
    // Only the loop probes ports, and it starts after the prober is made. Should that ever
    // change, "answered" is the answer that can never switch a working proxy off.
    if (!prober_) co_return PortAnswer::answered;
    co_return co_await prober_->probe(std::move(host), port);
  }

  // The result matters to the Watchdog: on false it keeps its observation, so a later round can
  // try again.
  bool clear_proxy(const Clean& verdict, std::string_view label) override {
    return cleanup_.clear_proxy(verdict.sid, verdict.pid, verdict.observed_at, label);
  }

  boost::asio::awaitable<void> wait(std::chrono::steady_clock::duration duration) override {
    return wait_on_timer(duration);
  }

 private:
  os::ConsoleSession& console_;
  os::Registry& registry_;
  GuiFileAccess& gui_;
  ProxyCleanup& cleanup_;
  std::optional<PortProber>& prober_;  // made by start()
};

}  // namespace

// Declaration order is construction order, and later members hold references to earlier ones: the
// watchdog to the surroundings, those to the prober and the clean-up. Reordering them could hand
// out references to members not yet built. The references also tie a Parts to its address, which
// the unique_ptr keeps fixed.
class ProxyWatchdog::Parts {
 public:
  // The argument is moved from first, so the other initialisers read the member `ports`, not `p`.
  explicit Parts(WatchdogPorts p)
      : ports(std::move(p)),
        gui_files(ports.files, ports.clock, ports.program_data, ports.log),
        file_workers(ports.threads, ports.file_access_bound, kMaxFileAccesses),
        gui_access(gui_files, file_workers),
        cleanup(ports.registry, ports.notice, [this] { gui_access.delete_marker(); }, ports.clock, ports.log),
        surroundings(ports.console_session, ports.registry, gui_access, cleanup, port_prober),
        watchdog(surroundings, ports.core_slot, ports.clock, ports.log, ports.periods) {}

  WatchdogPorts ports;
  GuiFiles gui_files;
  FileWorkers file_workers;
  GuiFileAccess gui_access;
  ProxyCleanup cleanup;
  std::optional<PortProber> port_prober;  // made with the runtime whose pool it uses
  SystemSurroundings surroundings;
  Watchdog watchdog;
};

ProxyWatchdog::ProxyWatchdog(WatchdogPorts ports) : parts_(std::make_unique<Parts>(std::move(ports))) {}

// Defined here, where Parts is complete, since the unique_ptr must be able to delete it.
ProxyWatchdog::~ProxyWatchdog() = default;

// The prober has to exist before the loop is spawned, as its rounds may probe at once on another
// thread. The loop is detached and works on the Watchdog inside parts_, so this object must
// outlive it too.
void ProxyWatchdog::start(runtime::Runtime& runtime) {
  parts_->port_prober.emplace(runtime.blocking(), &resolve_with_system);
  boost::asio::co_spawn(runtime.task_context(), parts_->watchdog.watchdog_loop(), boost::asio::detached);
}

boost::asio::awaitable<void> ProxyWatchdog::shutdown_pass() { return parts_->watchdog.shutdown_pass(); }

}  // namespace velaxis::watchdog
