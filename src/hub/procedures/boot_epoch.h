#pragma once

#include <cstdint>
#include <mutex>

#include "os/clock.h"

namespace velaxis::hub {

// Bit 63 clear (the value fits a signed 64-bit integer, as JSON readers on the GUI side need)
// and the two low bits clear (always a multiple of 4).
inline constexpr std::uint64_t kBootEpochMask = 0x7FFF'FFFF'FFFF'FFFC;

// The identifier of one run of the service: the process id in the upper half, XORed with the
// wall-clock time in nanoseconds since 1970 (wrapping), masked. A time before 1970 counts as 0.
constexpr std::uint64_t compute_boot_epoch(std::int64_t filetime, std::uint32_t pid) noexcept {
  std::uint64_t nanos = 0;
  if (filetime >= os::kUnixEpochFiletime) {
    nanos = (static_cast<std::uint64_t>(filetime) - static_cast<std::uint64_t>(os::kUnixEpochFiletime)) * 100u;
  }
  return ((static_cast<std::uint64_t>(pid) << 32) ^ nanos) & kBootEpochMask;
}

// The run's epoch, fixed by the first call of value() and the same for every later caller,
// whichever threads race to be first. The composition root makes one per process.
class BootEpoch {
 public:
  BootEpoch(os::Clock& clock, std::uint32_t pid)
      : clock_(clock), pid_(pid) {}
  BootEpoch(const BootEpoch&) = delete;
  BootEpoch& operator=(const BootEpoch&) = delete;

  std::uint64_t value();

 private:
  os::Clock& clock_;
  const std::uint32_t pid_;
  std::once_flag once_;
  std::uint64_t value_ = 0;
};

}  // namespace velaxis::hub
