#pragma once

#include <cstdint>
#include <memory>

#include "guikit/transport.h"

namespace velaxis::guikit {

inline constexpr std::uint16_t kHelperPort = 47991;

// HTTP/1.1 to 127.0.0.1:`port`, one connection per request, as the service expects a GUI to
// talk: no Origin, no Referer, a loopback Host.
std::unique_ptr<Transport> make_loopback_transport(std::uint16_t port);

}  // namespace velaxis::guikit
