#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "os/clock.h"
#include "os/error.h"
#include "service/hub/core_slot.h"
#include "watchdog/gui_files.h"
#include "watchdog/observations.h"
#include "watchdog/pending_residue.h"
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

// Everything a check and a round reach outside the watchdog's own tables; the composition root
// binds these to the readers, the clean-up and the port probe.
struct WatchdogDeps {
  std::function<std::optional<std::string>()> console_user_sid;
  // Both bounded: a user's file may stall an open without limit (GuiFileAccess).
  std::function<boost::asio::awaitable<LockState>(std::string_view sid)> probe_gui_lock;
  std::function<boost::asio::awaitable<void>(std::string_view sid)> read_owner_marker;
  std::function<os::Result<ProxySettings>(std::string_view sid)> read_proxy_settings;
  std::function<boost::asio::awaitable<PortAnswer>(std::string host, std::uint16_t port)> probe_port;
  std::function<bool(std::string_view sid, std::optional<std::int64_t> pid,
                     std::chrono::steady_clock::time_point observed_at, std::string_view label)>
      clear_proxy;
  // Waits on the caller's executor; tests move their clock instead.
  std::function<boost::asio::awaitable<void>(std::chrono::steady_clock::duration)> wait;
  Observations& observations;
  PendingResidue& pending;
  hub::CoreSlot& core_slot;
  os::Clock& clock;
  WatchdogLog log;
};

// The proxy watchdog's loop and decision. One per process, made by the composition root.
class Watchdog {
 public:
  explicit Watchdog(WatchdogDeps deps) : deps_(std::move(deps)) {}

  // Never returns: ends when its executor is torn down, at whichever wait it is in.
  boost::asio::awaitable<void> watchdog_loop();

  // The pre-shutdown pass's body, for service::run_shutdown_pass (which bounds it).
  boost::asio::awaitable<void> shutdown_pass();

  // One round: check, then act.
  boost::asio::awaitable<void> run_round(PassKind kind);

  boost::asio::awaitable<CheckVerdict> check_proxy_residue(PassKind kind);

  // Drops the user's Observation, then a pending residue of theirs.
  void forget_user(std::string_view sid);

 private:
  void clean_up(const Clean& verdict, std::string_view label);

  WatchdogDeps deps_;
};

// The production wait: a steady timer on the current executor.
boost::asio::awaitable<void> wait_on_timer(std::chrono::steady_clock::duration duration);

}  // namespace velaxis::watchdog
