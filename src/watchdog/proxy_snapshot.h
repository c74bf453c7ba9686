#pragma once

#include <optional>
#include <string>

namespace velaxis::watchdog {

// One snapshot of a user's WinINet proxy values.
struct ProxySettings {
  bool enabled = false;                        // ProxyEnable
  std::optional<std::string> proxy_server;     // ProxyServer as stored, trailing NULs removed
  std::optional<std::string> auto_config_url;  // AutoConfigURL

  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

}  // namespace velaxis::watchdog
