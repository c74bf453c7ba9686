#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace velaxis::http {

inline constexpr std::string_view kCrossSiteRefusalText = "Forbidden: cross-site requests are not accepted";

// Refuses what a web page in the user's browser could send to the loopback server: the service
// has no authentication, and a browser marks such requests with Origin, Referer or
// Sec-Fetch-Site, and names the page's host (a DNS-rebinding name, say) in Host. The GUI sends
// none of these, and a request without Host (HTTP/1.0) comes from no browser.
//
// Fed one header at a time (names compared without regard to case), so the server can run it
// over the parsed header fields without copying them.
class CrossSiteCheck {
 public:
  explicit CrossSiteCheck(std::uint16_t port) : port_(port) {}

  void header(std::string_view name, std::string_view value);
  // The scheme and authority of an absolute-form request target: the authority is held to the
  // same rule as Host, and a scheme other than http is refused like a foreign host.
  void absolute_target(std::string_view scheme, std::string_view authority);

  // True when the request must be refused with 403.
  bool refused() const { return refused_; }

 private:
  std::uint16_t port_;
  bool seen_host_ = false;
  bool refused_ = false;
};

using HeaderField = std::pair<std::string_view, std::string_view>;

// The same check over a list of headers. `port` is the listening port that Host may name.
bool is_cross_site_request(std::span<const HeaderField> headers, std::uint16_t port);

// True for "127.0.0.1" and "localhost" (any case), either optionally followed by ":" and `port`.
bool is_loopback_host(std::string_view host, std::uint16_t port);

}  // namespace velaxis::http
