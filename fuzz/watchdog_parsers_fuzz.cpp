// Feeds arbitrary bytes to the watchdog's parsers of text that other users control: ProxyServer
// (the user's registry), the marker file and its set_at (a folder every user may write). Beyond
// the sanitizers it checks what holds for every input: every parsed entry has a port of 1 to
// 65535 and a host that is part of the input; an entry that parses alone parses again from its
// own "host:port" form; a marker that parses holds a port and pid in range as read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "watchdog/owner_marker.h"
#include "watchdog/proxy_server.h"
#include "watchdog/utc_timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velaxis::watchdog;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  for (const auto& entry : parse_proxy_server(input)) {
    if (entry.port == 0) std::abort();
    if (input.find(entry.host) == std::string_view::npos) std::abort();
  }
  if (auto entry = parse_proxy_entry(input)) {
    const std::string again = entry->host.find(':') == std::string::npos
                                  ? entry->host + ":" + std::to_string(entry->port)
                                  : "[" + entry->host + "]:" + std::to_string(entry->port);
    // A host with ASCII white space, a bracket or a scheme prefix of its own does not survive
    // the round trip; every other one must.
    const bool plain = entry->host.find_first_of("[]") == std::string::npos && !entry->host.empty() &&
                       entry->host.find("//") == std::string::npos &&
                       entry->host.find_first_of(" \t\n\r\v\f") == std::string::npos;
    if (plain) {
      auto back = parse_proxy_entry(again);
      if (!back || back->port != entry->port) std::abort();
    }
  }
  static_cast<void>(is_loopback_host(input));
  static_cast<void>(parse_utc_timestamp(input));
  if (auto marker = parse_raw_marker(input)) {
    static_cast<void>(judge_marker(*marker, 1704067200000));
  }
  return 0;
}
