#include "log/byte_rate.h"

#include <algorithm>

namespace velaxis::log {

bool ByteRate::admit(std::size_t bytes, TimePoint now) {
  if (now > last_) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count();
    // Whole bytes only; the remainder of the interval is kept for the next call.
    const std::uint64_t earned = static_cast<std::uint64_t>(elapsed) * per_second_ / 1'000'000;
    if (earned > 0) {
      tokens_ = std::min(burst_, tokens_ + earned);
      last_ += std::chrono::microseconds(earned * 1'000'000 / per_second_);
    }
  }
  if (bytes <= tokens_) {
    tokens_ -= bytes;
    return true;
  }
  ++refused_.messages;
  refused_.bytes += bytes;
  return false;
}

ByteRate::Refused ByteRate::take_refused() {
  const Refused r = refused_;
  refused_ = {};
  return r;
}

}  // namespace velaxis::log
