#pragma once

// Who listens on a loopback TCP port, as the system's connection table says (Windows). The tool
// compares the owner of the service's port with the pid the SCM gives for the service before it
// believes an answer on that port, so that another program's text is never shown as the
// service's.

#include <cstdint>
#include <string>
#include <vector>

#include "os/error.h"

namespace velaxis::ctl {

struct PortHolder {
  // 0 when the table names no owner (a listener of a process the system cannot attribute).
  std::uint32_t pid = 0;
  // The executable's file name ("python3.exe"); empty when it cannot be read.
  std::string image_name;
  // Bound to every address (0.0.0.0) rather than to 127.0.0.1, where the service binds.
  bool any_address = false;
};

// Every listening IPv4 socket bound to `port` on 127.0.0.1 or on every address, with its owner.
os::Result<std::vector<PortHolder>> port_holders(std::uint16_t port);

}  // namespace velaxis::ctl
