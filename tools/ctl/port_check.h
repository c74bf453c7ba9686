#pragma once

// Whether the listener on the service's port is the service: the judgement the tool makes before
// it shows anything that came over the port. Pure, so that every case is a row of a test.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/error.h"
#include "port_holders.h"

namespace velaxis::ctl {

enum class PortVerdict {
  service,       // every listener on the port belongs to the service's process
  nobody,        // nothing listens on the port
  foreign,       // a process other than the service listens (`holder` says which)
  unattributed,  // something listens, but the table names no owner: it cannot be the service's
  unreadable,    // the table could not be read: nothing on the port can be believed
};

struct PortCheck {
  PortVerdict verdict = PortVerdict::nobody;
  PortHolder holder;  // the first foreign holder
  std::string error;  // unreadable: the system's text
  // service: the table names no owner, and the service was judged the holder by exclusion.
  bool inferred = false;
};

// The running service as the tool found it: the SCM's pid, and whether that process is alive and
// runs the registered executable (the SCM of some systems keeps reporting a dead service Running).
struct RunningService {
  std::uint32_t pid = 0;
  bool alive_with_its_image = false;
};

// `service`: absent when the service does not run.
// N.B. A pid of 0 in the table never counts as the service's, even when the SCM also reports 0.
// Where the table names no owner at all (Wine), the listener is taken for the service's only by
// exclusion: the service runs, its process is alive with its own executable, and the port has
// exactly one listener, on 127.0.0.1. The service binds that address exclusively and holds it from
// before it reports Running until it stops, so no other program can hold it meanwhile.
PortCheck check_port(std::optional<RunningService> service, const os::Result<std::vector<PortHolder>>& holders);

// "another program, pid N (name.exe)", "another program, pid N", or for an unattributed
// listener "a program the system does not name".
std::string describe_holder(const PortCheck& check);

}  // namespace velaxis::ctl
