#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "log/sink.h"
#include "os/clock.h"
#include "os/error.h"
#include "slot/core_slot.h"
#include "watchdog/gui_files.h"
#include "watchdog/observations.h"
#include "watchdog/pending_residue.h"
#include "watchdog/periods.h"
#include "watchdog/port_probe.h"
#include "watchdog/proxy_snapshot.h"

namespace velaxis::watchdog {

// A round probes at most this many distinct endpoints (address and port) of one ProxyServer
// value; a value that names more is left alone. Real values name one to four.
inline constexpr std::size_t kMaxProbedEndpoints = 8;

// Which run of the check this is; log lines print these names.
enum class PassKind : std::uint8_t { startup, periodic, shutdown };

std::string_view pass_kind_name(PassKind kind) noexcept;

// Switch the proxy off now for this user.
struct Clean {
  std::optional<std::int64_t> pid;
  std::string sid;
  std::chrono::steady_clock::time_point observed_at;

  friend bool operator==(const Clean&, const Clean&) = default;
};

// Do nothing now, for this reason word.
struct Bail {
  std::string reason;

  friend bool operator==(const Bail&, const Bail&) = default;
};

// A residue is suspected and has been recorded for confirmation.
struct Pending {
  friend bool operator==(const Pending&, const Pending&) = default;
};

using CheckVerdict = std::variant<Clean, Bail, Pending>;

// What a check reads outside the watchdog's own tables, and the one change a round makes. The
// process binds it to the GUI's files, the registry, the port probe and the clean-up
// (ProxyWatchdog); tests bind it to fields of their own.
class Surroundings {
 public:
  virtual ~Surroundings() = default;

  virtual std::optional<std::string> console_user_sid() = 0;
  // Both bounded: a user's file may stall an open without limit (GuiFileAccess).
  virtual boost::asio::awaitable<LockState> probe_gui_lock(std::string_view sid) = 0;
  // What the marker says of the live GUI, or nothing (GuiFiles::read_owner_marker).
  virtual boost::asio::awaitable<std::optional<Observation>> read_owner_marker(std::string_view sid) = 0;
  virtual os::Result<ProxySettings> read_proxy_settings(std::string_view sid) = 0;
  virtual boost::asio::awaitable<PortAnswer> probe_port(std::string host, std::uint16_t port) = 0;
  // True when ProxyEnable was written (ProxyCleanup::clear_proxy).
  virtual bool clear_proxy(const Clean& verdict, std::string_view label) = 0;
  // Waits on the caller's executor; tests move their clock instead.
  virtual boost::asio::awaitable<void> wait(std::chrono::steady_clock::duration duration) = 0;
};

// The proxy watchdog's loop and decision, with the tables they keep: the Observations of live
// GUIs and the one pending residue. One per process (inside ProxyWatchdog).
class Watchdog {
 public:
  Watchdog(Surroundings& surroundings, slot::CoreSlot& core_slot, os::Clock& clock, log::Sink& log,
           Periods periods = kPeriods)
      : around_(surroundings), core_slot_(core_slot), clock_(clock), log_(log), periods_(periods) {}

  // Never returns: ends when its executor is torn down, at whichever wait it is in.
  boost::asio::awaitable<void> watchdog_loop();

  // The pre-shutdown pass's body, for service::run_shutdown_pass (which bounds it).
  boost::asio::awaitable<void> shutdown_pass();

  // One round: check, then act.
  boost::asio::awaitable<void> run_round(PassKind kind);

  boost::asio::awaitable<CheckVerdict> check_proxy_residue(PassKind kind);

  // Drops the user's Observation, then a pending residue of theirs.
  void forget_user(std::string_view sid);

  Observations& observations() noexcept { return observations_; }
  PendingResidue& pending() noexcept { return pending_; }

 private:
  // Records what the marker of a live GUI says, when it says anything.
  boost::asio::awaitable<void> renew_observation(std::string_view sid);
  void clean_up(const Clean& verdict, std::string_view label);

  Surroundings& around_;
  slot::CoreSlot& core_slot_;
  os::Clock& clock_;
  log::Sink& log_;
  const Periods periods_;
  Observations observations_;
  PendingResidue pending_;
};

// The production wait: a steady timer on the current executor.
boost::asio::awaitable<void> wait_on_timer(std::chrono::steady_clock::duration duration);

}  // namespace velaxis::watchdog
