#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "watchdog/proxy_snapshot.h"

namespace velaxis::watchdog {

// One proxy endpoint named in ProxyServer: the host as written (without brackets and without a
// scheme prefix, letter case kept) and a port of 1 to 65535.
struct ProxyEntry {
  std::string host;
  std::uint16_t port = 0;

  friend bool operator==(const ProxyEntry&, const ProxyEntry&) = default;
};

// Why a user's settings show no loopback proxy to clean up, in the order the classifier tests.
enum class ProxyReason : std::uint8_t {
  proxy_disabled,     // "ProxyEnable=0"
  server_empty,       // "ProxyServer-empty"
  auto_config_set,    // "AutoConfigURL-set"
  server_unparsable,  // "ProxyServer-unparsable"
  non_loopback,       // "non-loopback-proxy"
};

// The reason word as the watchdog logs it.
std::string_view reason_word(ProxyReason reason) noexcept;

// Every entry of ProxyServer names a loopback host; in the order written.
struct AllLoopback {
  std::vector<ProxyEntry> entries;
};

using ProxyClassification = std::variant<ProxyReason, AllLoopback>;

ProxyClassification classify_proxy_settings(const ProxySettings& settings);

// The entries of a ProxyServer value, single or per-protocol ("http=h:p;https=h:p"); one piece
// that does not parse makes the whole value unparsable, which the empty list stands for.
std::vector<ProxyEntry> parse_proxy_server(std::string_view text);

std::optional<ProxyEntry> parse_proxy_entry(std::string_view text);

// localhost, loopback, ::1 and 0:0:0:0:0:0:0:1 in any letter case (full Unicode lower-casing),
// and 127.a.b.c with each part a number of 0 to 255. Nothing is trimmed; brackets do not count.
bool is_loopback_host(std::string_view host);

// The addresses a loopback host is probed at, without the system resolver: a dotted 127.a.b.c
// written plainly (one to three digits a part, no sign, no leading zero, each at most 255) as
// it is; "::1" and "0:0:0:0:0:0:0:1" as ::1; "localhost" in any ASCII letter case as 127.0.0.1
// and ::1. Anything else (loopback, 127.+0.0.1, 127.01.0.1, a bracketed address) gives nothing:
// such a name would go to the resolver, and a name that does not resolve must never read as a
// silent port.
std::optional<std::vector<std::string>> literal_loopback_addresses(std::string_view host);

}  // namespace velaxis::watchdog
