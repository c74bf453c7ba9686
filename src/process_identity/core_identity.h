#pragma once

#include <cstdint>
#include <string>

namespace velaxis::owner {

// A core process as the owner protocol names it: pid plus creation time (FILETIME as one
// number) tell a process apart from a later one that reuses the pid; the canonical path of its
// executable tells the service's own core apart from another program.
struct CoreIdentity {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
  std::string canonical_path;

  friend bool operator==(const CoreIdentity&, const CoreIdentity&) = default;
};

}  // namespace velaxis::owner
