/*
 * Judges from the headers alone whether a web page may be behind a request. The headers go one by
 * one through a single CrossSiteCheck, and one bad header settles it: nothing here clears refused_
 * again.
 */
#include "service/hub/request_guard.h"

#include <string>

namespace velaxis::hub {

namespace {

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool is_loopback_host(std::string_view host, std::uint16_t port) {
  std::string_view name = host;
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    // Compared as text: for port 8080, "localhost:8080" passes, "localhost:" and "localhost:08080"
    // do not. A host without a colon skips this test.
    if (host.substr(colon + 1) != std::to_string(port)) return false;
  }
  return equals_nocase(name, "127.0.0.1") || equals_nocase(name, "localhost");
}

void CrossSiteCheck::header(std::string_view name, std::string_view value) {
  // Presence is enough to refuse; the value is not looked at.
  if (equals_nocase(name, "origin") || equals_nocase(name, "referer")) {
    refused_ = true;
  } else if (equals_nocase(name, "sec-fetch-site")) {
    // Browsers send "none" for navigation the user started, such as a typed address; even
    // "same-origin" is refused.
    if (!equals_nocase(value, "none")) refused_ = true;
  } else if (equals_nocase(name, "host")) {
    // A second Host makes the request ambiguous; which one a proxy or browser meant is unknown.
    if (seen_host_ || !is_loopback_host(value, port_)) refused_ = true;
    seen_host_ = true;
  }
}

bool is_cross_site_request(std::span<const HeaderField> headers, std::uint16_t port) {
  CrossSiteCheck check(port);
  for (const auto& [name, value] : headers) check.header(name, value);
  return check.refused();
}

}  // namespace velaxis::hub
