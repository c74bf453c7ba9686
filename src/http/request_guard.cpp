#include "http/request_guard.h"

#include <string>

#include "text/ascii.h"

namespace velaxis::http {

bool is_loopback_host(std::string_view host, std::uint16_t port) {
  std::string_view name = host;
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    if (host.substr(colon + 1) != std::to_string(port)) return false;
  }
  return text::equals_ascii_nocase(name, "127.0.0.1") || text::equals_ascii_nocase(name, "localhost");
}

void CrossSiteCheck::header(std::string_view name, std::string_view value) {
  if (text::equals_ascii_nocase(name, "origin") || text::equals_ascii_nocase(name, "referer")) {
    refused_ = true;
  } else if (text::equals_ascii_nocase(name, "sec-fetch-site")) {
    if (!text::equals_ascii_nocase(value, "none")) refused_ = true;
  } else if (text::equals_ascii_nocase(name, "host")) {
    // A second Host makes the request ambiguous; which one a proxy or browser meant is unknown.
    if (seen_host_ || !is_loopback_host(value, port_)) refused_ = true;
    seen_host_ = true;
  }
}

void CrossSiteCheck::absolute_target(std::string_view scheme, std::string_view authority) {
  if (!text::equals_ascii_nocase(scheme, "http") || !is_loopback_host(authority, port_)) refused_ = true;
}

bool is_cross_site_request(std::span<const HeaderField> headers, std::uint16_t port) {
  CrossSiteCheck check(port);
  for (const auto& [name, value] : headers) check.header(name, value);
  return check.refused();
}

}  // namespace velaxis::http
