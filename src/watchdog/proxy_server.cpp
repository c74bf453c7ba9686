/*
 * Decides whether a user's proxy settings point only at this machine. The classification rules
 * settings out in a fixed order, parses ProxyServer into host and port entries, and requires each
 * host to be loopback. Parsing is all or nothing: one bad entry empties the list, so callers do
 * not get part of a value. literal_loopback_addresses applies a stricter spelling than
 * is_loopback_host and gives back address texts.
 */
#include "watchdog/proxy_server.h"

#include <array>

#include "text/unicode.h"
#include "text/white_space.h"

namespace velaxis::watchdog {
namespace {

// An optional "+" and one or more ASCII digits, with a value of at most `max`. Leading zeros
// are allowed.
std::optional<std::uint32_t> parse_bounded(std::string_view text, std::uint32_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the sum from wrapping: with a max of 65535 the largest value
    // reached is 655359.
    if (value > max) return std::nullopt;
  }
  return value;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  auto value = parse_bounded(text, 65535);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// No prefix here begins another, so their order does not matter; at most one is removed.
constexpr std::array<std::string_view, 4> kSchemePrefixes = {"http://", "https://", "socks://", "socks5://"};

}  // namespace

std::string_view reason_word(ProxyReason reason) noexcept {
  switch (reason) {
    case ProxyReason::proxy_disabled: return "ProxyEnable=0";
    case ProxyReason::server_empty: return "ProxyServer-empty";
    case ProxyReason::auto_config_set: return "AutoConfigURL-set";
    case ProxyReason::server_unparsable: return "ProxyServer-unparsable";
    case ProxyReason::non_loopback: return "non-loopback-proxy";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new one is not handled.
  return "";
}

ProxyClassification classify_proxy_settings(const ProxySettings& settings) {
  // The order picks the reason reported: a disabled proxy with an AutoConfigURL is proxy_disabled,
  // and an unparsable server beside an AutoConfigURL is auto_config_set.
  if (!settings.enabled) return ProxyReason::proxy_disabled;
  if (!settings.proxy_server) return ProxyReason::server_empty;
  if (settings.auto_config_url) return ProxyReason::auto_config_set;
  std::vector<ProxyEntry> entries = parse_proxy_server(*settings.proxy_server);
  if (entries.empty()) return ProxyReason::server_unparsable;
  for (const auto& entry : entries) {
    if (!is_loopback_host(entry.host)) return ProxyReason::non_loopback;
  }
  return AllLoopback{std::move(entries)};
}

std::vector<ProxyEntry> parse_proxy_server(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return {};
  // One "=" anywhere selects the form with a key per entry, and then each piece that is not empty
  // needs its own.
  if (trimmed.find('=') == std::string_view::npos) {
    auto entry = parse_proxy_entry(trimmed);
    if (!entry) return {};
    return {std::move(*entry)};
  }
  std::vector<ProxyEntry> entries;
  for (std::string_view piece : text::split_at_white_space(trimmed, ";")) {
    piece = text::trim_white_space(piece);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return {};
    auto entry = parse_proxy_entry(piece.substr(eq + 1));
    if (!entry) return {};
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<ProxyEntry> parse_proxy_entry(std::string_view text) {
  std::string_view rest = text::trim_white_space(text);
  for (const auto prefix : kSchemePrefixes) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  std::string_view host;
  std::string_view port_text;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']', 1);
    if (close == std::string_view::npos) return std::nullopt;
    // The length is tested first, so the index stays in range when "]" is the last character.
    if (close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
    // In "[::1]:8080" the bracket closes at index 4, so the host is the three characters from 1
    // and the port starts at 6.
    host = rest.substr(1, close - 1);
    port_text = rest.substr(close + 2);
    if (port_text.empty()) return std::nullopt;
  } else {
    // The last colon separates the port, so "::1:8080" without brackets still splits into "::1"
    // and 8080.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text::trim_white_space(rest.substr(0, colon));
    if (host.empty()) return std::nullopt;
    port_text = text::trim_white_space(rest.substr(colon + 1));
  }
  auto port = parse_port(port_text);
  if (!port) return std::nullopt;
  return ProxyEntry{std::string(host), *port};
}

bool is_loopback_host(std::string_view host) {
  const std::string lower = text::to_lower_full(host);
  if (lower == "localhost" || lower == "loopback" || lower == "::1" || lower == "0:0:0:0:0:0:0:1") return true;
  if (!lower.starts_with("127.")) return false;
  std::size_t parts = 0;
  std::string_view rest = lower;
  for (;;) {
    const std::size_t dot = rest.find('.');
    // Without a further dot, substr takes all that is left, so the last part is checked before the
    // loop ends; "127.0.0." fails on its empty last part.
    if (!parse_bounded(rest.substr(0, dot), 255)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // Short forms such as "127.1" have too few parts and are refused.
  return parts == 4;
}

namespace {

bool plain_octet(std::string_view part) {
  if (part.empty() || part.size() > 3) return false;
  // "0" is fine but "010" is not: some address parsers read it as octal 8.
  if (part.size() > 1 && part.front() == '0') return false;
  unsigned value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 255;
}

// Only `a` is folded to lower case, so `b` must be passed in lower case already.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> literal_loopback_addresses(std::string_view host) {
  // The name stands for both address families, so it yields two addresses; "loopback", which
  // is_loopback_host accepts, yields nothing here.
  if (ascii_iequals(host, "localhost")) return std::vector<std::string>{"127.0.0.1", "::1"};
  if (host == "::1" || host == "0:0:0:0:0:0:0:1") return std::vector<std::string>{"::1"};
  if (!host.starts_with("127.")) return std::nullopt;
  std::size_t parts = 0;
  std::string_view rest = host;
  for (;;) {
    const std::size_t dot = rest.find('.');
    if (!plain_octet(rest.substr(0, dot))) return std::nullopt;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts != 4) return std::nullopt;
  // The host is returned as written, which works because each part has passed plain_octet.
  return std::vector<std::string>{std::string(host)};
}

}  // namespace velaxis::watchdog
