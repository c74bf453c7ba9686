#pragma once

#include <string>

#include "os/process_identity.h"

namespace velaxis::process_identity {

// A core process as the owner protocol names it: the process (pid plus creation time, so that a
// later process that reuses the pid is another one) and the canonical path of its executable,
// which tells the service's own core apart from another program.
struct CoreIdentity {
  os::ProcessIdentity process;
  std::string canonical_path;

  friend bool operator==(const CoreIdentity&, const CoreIdentity&) = default;
};

}  // namespace velaxis::process_identity
