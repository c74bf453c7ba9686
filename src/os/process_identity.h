#pragma once

#include <compare>
#include <cstdint>

namespace velaxis::os {

// A process as the system can tell it apart: its pid and its creation time (FILETIME as one
// number). A pid alone names whichever process now has it; with the creation time, a later
// process that reuses the pid is another one. Compared whole, pid first.
struct ProcessIdentity {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;

  friend auto operator<=>(const ProcessIdentity&, const ProcessIdentity&) = default;
};

}  // namespace velaxis::os
