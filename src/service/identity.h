#pragma once

#include <cstdint>
#include <string_view>

namespace velaxis::service {

// The service's name in the service control manager: the dispatcher's table, the control
// handler's registration and the SCM client's default. scripts/run.sh reads it from here.
inline constexpr std::string_view kServiceName = "VelaxisHelperService";

// The control server's port; the listener is always 127.0.0.1 on it. scripts/run.sh reads it
// from here.
inline constexpr std::uint16_t kHelperPort = 47991;

}  // namespace velaxis::service
