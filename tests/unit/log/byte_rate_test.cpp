#include "log/byte_rate.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velaxis::log {
namespace {

using namespace std::chrono_literals;

TEST(ByteRate, AdmitsABurstThenTheRateAndCountsWhatItRefused) {
  const ByteRate::TimePoint start{};
  ByteRate rate(10, 100, start);
  struct Step {
    std::chrono::milliseconds at;
    std::size_t bytes;
    bool admitted;
  };
  constexpr Step kSteps[] = {
      {0ms, 100, true},    // the whole burst
      {0ms, 1, false},     // nothing left
      {50ms, 1, false},    // half a byte earned: not yet
      {100ms, 1, true},    // one byte earned
      {1100ms, 10, true},  // ten more
      {1100ms, 1, false},
      {100s, 101, false},  // more than the burst never fits
      {100s, 100, true},   // the bucket holds the burst at most
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(testing::Message() << s.at.count() << " ms, " << s.bytes << " bytes");
    EXPECT_EQ(rate.admit(s.bytes, start + s.at), s.admitted);
  }
  const auto refused = rate.take_refused();
  EXPECT_EQ(refused.messages, 4u);
  EXPECT_EQ(refused.bytes, 104u);
  EXPECT_EQ(rate.take_refused().messages, 0u);
}

}  // namespace
}  // namespace velaxis::log
