#pragma once

#include <string_view>

namespace velaxis::watchdog {

// The reason words of a Bail, as the log prints them. Which forget the user and which the
// round logs is decided in the check and the round; this table names them once.
//
// | word                               | forgets | logged |
// |------------------------------------|---------|--------|
// | no-console-user                    | no      | no     |
// | lock-probe-failed                  | no      | yes    |
// | lock-probe-timed-out               | no      | yes    |
// | gui-alive                          | no      | yes    |
// | no-prior-observation-or-stale      | yes     | yes    |
// | no-prior-observation               | no      | yes    |
// | registry-read-failed               | no      | yes    |
// | registry-key-is-link               | no      | yes    |
// | ProxyEnable=0                      | yes     | no     |
// | ProxyServer-empty                  | yes     | yes    |
// | AutoConfigURL-set                  | yes     | yes    |
// | ProxyServer-unparsable             | no      | yes    |
// | non-loopback-proxy                 | yes     | yes    |
// | registry-changed-since-observation | yes     | yes    |
// | marker-port-not-in-ProxyServer     | no      | yes    |
// | loopback-name-not-literal          | no      | yes    |
// | ProxyServer-too-many-ports         | no      | yes    |
// | alien-owner-on-same-port           | yes     | yes    |
// | orphan-core-alive                  | no      | yes    |
// | core-slot-busy                     | no      | yes    |
namespace reason {
inline constexpr std::string_view kNoConsoleUser = "no-console-user";
inline constexpr std::string_view kLockProbeFailed = "lock-probe-failed";
// The lock probe did not finish within its bound (a user's file that stalls an open).
inline constexpr std::string_view kLockProbeTimedOut = "lock-probe-timed-out";
inline constexpr std::string_view kGuiAlive = "gui-alive";
inline constexpr std::string_view kNoPriorObservationOrStale = "no-prior-observation-or-stale";
inline constexpr std::string_view kNoPriorObservation = "no-prior-observation";
inline constexpr std::string_view kRegistryReadFailed = "registry-read-failed";
// A key on the way to the user's Internet Settings is a registry link: never followed.
inline constexpr std::string_view kRegistryKeyIsLink = "registry-key-is-link";
inline constexpr std::string_view kProxyDisabled = "ProxyEnable=0";
inline constexpr std::string_view kRegistryChanged = "registry-changed-since-observation";
// The marker's port is not one of the ports ProxyServer names: the marker does not describe
// this proxy, so silence on its port proves nothing about the proxy.
inline constexpr std::string_view kMarkerPortNotInProxyServer = "marker-port-not-in-ProxyServer";
// A loopback host that is a name other than localhost (or not written as a plain address):
// only literal addresses are probed, never the resolver.
inline constexpr std::string_view kLoopbackNameNotLiteral = "loopback-name-not-literal";
// ProxyServer names more distinct endpoints than a round probes.
inline constexpr std::string_view kTooManyPorts = "ProxyServer-too-many-ports";
inline constexpr std::string_view kAlienOwner = "alien-owner-on-same-port";
inline constexpr std::string_view kOrphanCoreAlive = "orphan-core-alive";
// The core slot was held by a request when the check needed it; the check never waits for it.
inline constexpr std::string_view kCoreSlotBusy = "core-slot-busy";
}  // namespace reason

}  // namespace velaxis::watchdog
