/*
 * Computes the epoch on first use; std::call_once makes racing callers wait for that one clock
 * reading, so later clock changes do not alter it.
 */
#include "hub/procedures/boot_epoch.h"

namespace velaxis::hub {

std::uint64_t BootEpoch::value() {
  std::call_once(once_, [this] { value_ = compute_boot_epoch(clock_.filetime_now(), pid_); });
  return value_;
}

}  // namespace velaxis::hub
