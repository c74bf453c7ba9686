#include <utility>

#include "watchdog/periods.h"
#include "watchdog/proxy_server.h"
#include "watchdog/watchdog.h"

namespace velaxis::watchdog {

std::string_view pass_kind_name(PassKind kind) noexcept {
  switch (kind) {
    case PassKind::startup:
      return "Startup";
    case PassKind::periodic:
      return "Periodic";
    case PassKind::shutdown:
      return "Shutdown";
  }
  return "Periodic";
}

void Watchdog::forget_user(std::string_view sid) {
  // Taken one after the other, never together.
  deps_.observations.remove(sid);
  deps_.pending.forget(sid);
}

boost::asio::awaitable<CheckVerdict> Watchdog::check_proxy_residue(PassKind kind) {
  const std::optional<std::string> found = deps_.console_user_sid();
  if (!found) co_return Bail{"no-console-user"};
  const std::string& sid = *found;
  auto forget_and_bail = [&](std::string_view reason) -> CheckVerdict {
    forget_user(sid);
    return Bail{std::string(reason)};
  };

  std::optional<Observation> obs;
  if (kind != PassKind::shutdown) {
    switch (deps_.probe_gui_lock(sid)) {
      case LockState::probe_failed:
        co_return Bail{"lock-probe-failed"};
      case LockState::held:
        // Keeps the Observation fresh for as long as the GUI lives.
        deps_.read_owner_marker(sid);
        co_return Bail{"gui-alive"};
      case LockState::absent:
      case LockState::free:
        break;
    }
    obs = deps_.observations.lookup(sid);
    if (!obs || deps_.clock.monotonic_now() - obs->observed_at > kObservationFreshness) {
      co_return forget_and_bail("no-prior-observation-or-stale");
    }
  } else {
    // At pre-shutdown an Observation of any age counts, and the lock is not looked at.
    obs = deps_.observations.lookup(sid);
    if (!obs) co_return Bail{"no-prior-observation"};
  }

  const os::Result<ProxySettings> settings = deps_.read_proxy_settings(sid);
  if (!settings) co_return Bail{"registry-read-failed"};

  const ProxyClassification classified = classify_proxy_settings(*settings);
  if (const auto* reason = std::get_if<ProxyReason>(&classified)) {
    if (*reason == ProxyReason::server_unparsable) co_return Bail{std::string(reason_word(*reason))};
    co_return forget_and_bail(reason_word(*reason));
  }

  // All entries loopback implies a ProxyServer text.
  const std::string proxy_server = settings->proxy_server.value_or(std::string());
  if (proxy_server != obs->proxy_server) co_return forget_and_bail("registry-changed-since-observation");

  if (kind == PassKind::shutdown) co_return Clean{obs->pid, sid, obs->observed_at};

  // The port the GUI declared in its marker, not the one in ProxyServer.
  PortAnswer answer = PortAnswer::silent;
  if (is_loopback_host(obs->host)) answer = co_await deps_.probe_port(obs->host, obs->port);

  if (answer == PortAnswer::answered) {
    hub::LockedSlot slot = deps_.core_slot.lock_slot();
    if (!slot.child()) {
      slot.release();
      co_return forget_and_bail("alien-owner-on-same-port");
    }
    if (hub::child_is_live(slot)) {
      slot.release();
      co_return Bail{"orphan-core-alive"};
    }
    // Our own core has exited and something else holds its port.
    hub::clear_slot(slot);
    slot.release();
    co_return forget_and_bail("alien-owner-on-same-port");
  }

  if (deps_.pending.confirm_or_record(sid, proxy_server, deps_.clock.monotonic_now(), kConfirmationWindow)) {
    co_return Clean{obs->pid, sid, obs->observed_at};
  }
  co_return Pending{};
}

}  // namespace velaxis::watchdog
