#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velaxis::log {

// A token bucket of bytes: up to `burst` at once, refilled at `per_second`. Time comes from the
// caller (the injected clock), so the limit is tested without waiting. Counts what it refused
// since the last take_refused().
class ByteRate {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  ByteRate(std::uint64_t per_second, std::uint64_t burst, TimePoint now)
      : per_second_(per_second), burst_(burst), tokens_(burst), last_(now) {}

  // True when `bytes` fit now (and are taken); false when they are refused and counted.
  bool admit(std::size_t bytes, TimePoint now);

  struct Refused {
    std::uint64_t messages = 0;
    std::uint64_t bytes = 0;
  };
  // What was refused since the last call, and starts counting anew.
  Refused take_refused();

 private:
  std::uint64_t per_second_;
  std::uint64_t burst_;
  std::uint64_t tokens_;
  TimePoint last_;
  Refused refused_;
};

}  // namespace velaxis::log
