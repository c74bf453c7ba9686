#include <algorithm>
#include <utility>

#include "os/registry.h"
#include "watchdog/periods.h"
#include "watchdog/proxy_server.h"
#include "watchdog/reason_words.h"
#include "watchdog/watchdog.h"

namespace velaxis::watchdog {
namespace {

struct Endpoint {
  std::string address;
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// Every endpoint that must be silent before the proxy counts as dead: each entry of
// ProxyServer and the marker's own host and port, at literal addresses only. Nothing when a
// host is a name that would need the resolver.
std::optional<std::vector<Endpoint>> endpoints_to_probe(const std::vector<ProxyEntry>& entries, const Observation& obs) {
  std::vector<Endpoint> out;
  auto add = [&](const std::string& host, std::uint16_t port) {
    auto addresses = literal_loopback_addresses(host);
    if (!addresses) return false;
    for (auto& address : *addresses) {
      Endpoint endpoint{std::move(address), port};
      if (std::find(out.begin(), out.end(), endpoint) == out.end()) out.push_back(std::move(endpoint));
    }
    return true;
  };
  for (const auto& entry : entries) {
    if (!add(entry.host, entry.port)) return std::nullopt;
  }
  if (!add(obs.host, obs.port)) return std::nullopt;
  return out;
}

}  // namespace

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
  observations_.remove(sid);
  pending_.forget(sid);
}

boost::asio::awaitable<CheckVerdict> Watchdog::check_proxy_residue(PassKind kind) {
  const std::optional<std::string> found = around_.console_user_sid();
  if (!found) co_return Bail{std::string(reason::kNoConsoleUser)};
  const std::string& sid = *found;
  auto bail = [](std::string_view reason) -> CheckVerdict { return Bail{std::string(reason)}; };
  auto forget_and_bail = [&](std::string_view reason) -> CheckVerdict {
    forget_user(sid);
    return Bail{std::string(reason)};
  };

  std::optional<Observation> obs;
  if (kind != PassKind::shutdown) {
    // N.B. Awaited into a variable: GCC 12 miscompiles co_await inside a condition.
    const LockState state = co_await around_.probe_gui_lock(sid);
    switch (state) {
      case LockState::probe_failed:
        co_return bail(reason::kLockProbeFailed);
      case LockState::timed_out:
        co_return bail(reason::kLockProbeTimedOut);
      case LockState::held:
        // Keeps the Observation fresh for as long as the GUI lives.
        co_await renew_observation(sid);
        co_return bail(reason::kGuiAlive);
      case LockState::absent:
      case LockState::free:
        break;
    }
    obs = observations_.lookup(sid);
    // N.B. Aged from the later of the GUI's last sighting and its core's: a core that outlives
    // its GUI keeps the observation fresh until it stops, so its residue is still cleaned.
    if (!obs || clock_.monotonic_now() - last_sign_of_life(*obs) > kObservationFreshness) {
      co_return forget_and_bail(reason::kNoPriorObservationOrStale);
    }
  } else {
    // At pre-shutdown an Observation of any age counts, and the lock is not looked at.
    obs = observations_.lookup(sid);
    if (!obs) co_return bail(reason::kNoPriorObservation);
  }

  const os::Result<ProxySettings> settings = around_.read_proxy_settings(sid);
  if (!settings) {
    co_return bail(os::is_registry_link_refusal(settings.error()) ? reason::kRegistryKeyIsLink
                                                                  : reason::kRegistryReadFailed);
  }

  const ProxyClassification classified = classify_proxy_settings(*settings);
  if (const auto* reason = std::get_if<ProxyReason>(&classified)) {
    if (*reason == ProxyReason::server_unparsable) co_return bail(reason_word(*reason));
    co_return forget_and_bail(reason_word(*reason));
  }
  const std::vector<ProxyEntry>& entries = std::get<AllLoopback>(classified).entries;

  // All entries loopback implies a ProxyServer text.
  const std::string proxy_server = settings->proxy_server.value_or(std::string());
  if (proxy_server != obs->proxy_server) co_return forget_and_bail(reason::kRegistryChanged);

  // Anyone can write the marker: one whose port the proxy does not use says nothing about
  // whether the proxy still works.
  const bool port_named =
      std::any_of(entries.begin(), entries.end(), [&](const ProxyEntry& e) { return e.port == obs->port; });
  if (!port_named) co_return bail(reason::kMarkerPortNotInProxyServer);

  if (kind == PassKind::shutdown) co_return Clean{obs->pid, sid, obs->observed_at};

  const auto endpoints = endpoints_to_probe(entries, *obs);
  if (!endpoints) co_return bail(reason::kLoopbackNameNotLiteral);
  if (endpoints->size() > kMaxProbedEndpoints) co_return bail(reason::kTooManyPorts);

  // Silent only when every endpoint is: one that answers means the proxy may still work.
  PortAnswer answer = PortAnswer::silent;
  for (const Endpoint& endpoint : *endpoints) {
    const PortAnswer one = co_await around_.probe_port(endpoint.address, endpoint.port);
    if (one == PortAnswer::answered) {
      answer = PortAnswer::answered;
      break;
    }
  }

  if (answer == PortAnswer::answered) {
    // Never waits for the slot: a request may hold it for as long as its core takes to exit.
    std::optional<slot::LockedSlot> slot = core_slot_.try_lock_slot();
    if (!slot) co_return bail(reason::kCoreSlotBusy);
    if (!slot->child()) {
      slot->release();
      co_return forget_and_bail(reason::kAlienOwner);
    }
    if (slot::child_is_live(*slot)) {
      slot->release();
      observations_.mark_core_alive(sid, clock_.monotonic_now());
      co_return bail(reason::kOrphanCoreAlive);
    }
    // Our own core has exited and something else holds its port.
    slot::clear_slot(*slot);
    slot->release();
    co_return forget_and_bail(reason::kAlienOwner);
  }

  if (pending_.confirm_or_record(sid, proxy_server, clock_.monotonic_now(), periods_.confirmation_window)) {
    co_return Clean{obs->pid, sid, obs->observed_at};
  }
  co_return Pending{};
}

}  // namespace velaxis::watchdog
