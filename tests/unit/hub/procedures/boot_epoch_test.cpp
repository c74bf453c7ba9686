#include "hub/procedures/boot_epoch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "support/count_down.h"

namespace velaxis::hub {
namespace {

constexpr std::int64_t kEpoch1970 = os::kUnixEpochFiletime;

struct Case {
  std::int64_t filetime;
  std::uint32_t pid;
  std::uint64_t epoch;
};

// Worked out by hand from the definition: ((pid << 32) XOR ((filetime - 1970) * 100 mod 2^64))
// with bit 63 and bits 1..0 cleared; a time before 1970 contributes 0.
constexpr Case kCases[] = {
    {kEpoch1970, 0, 0},
    {kEpoch1970 + 1, 0x1234, 0x0000'1234'0000'0064},
    {133500000000000000, 4242, 0x17ab'2fab'7b0d'0000},
    // nanos wrap modulo 2^64, and the pid's top bit lands in bit 63, which is cleared
    {std::numeric_limits<std::int64_t>::max(), 0xFFFF'FFFF, 0x2199'7b0b'b395'ff9c},
    // before 1970: the pid alone, masked
    {kEpoch1970 - 1, 0xFFFF'FFFF, 0x7FFF'FFFF'0000'0000},
    {std::numeric_limits<std::int64_t>::min(), 0x10, 0x0000'0010'0000'0000},
    {0, 8, 0x0000'0008'0000'0000},
};

TEST(BootEpoch, ComputedFromTimeAndProcessId) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.filetime) + " pid " + std::to_string(c.pid));
    std::uint64_t epoch = compute_boot_epoch(c.filetime, c.pid);
    EXPECT_EQ(epoch, c.epoch);
    EXPECT_EQ(epoch % 4, 0u);
    EXPECT_LT(epoch, std::uint64_t{1} << 63);
  }
}

TEST(BootEpoch, StaysAMultipleOfFourBelowTwoToTheSixtyThree) {
  // Every pid bit pattern against times whose products carry into the top bits.
  for (std::uint32_t pid : {0u, 1u, 3u, 0x8000'0000u, 0xFFFF'FFFFu}) {
    for (std::int64_t ft : {std::int64_t{kEpoch1970 + 3}, kEpoch1970 + std::int64_t{0x7FFF'FFFF'FFFF}, std::numeric_limits<std::int64_t>::max() - 1}) {
      std::uint64_t epoch = compute_boot_epoch(ft, pid);
      EXPECT_EQ(epoch & ~kBootEpochMask, 0u) << ft << " " << pid;
    }
  }
}

// Each read of the wall clock returns a later time, so a second computation would give another
// value.
class TickingClock final : public os::Clock {
 public:
  std::chrono::steady_clock::time_point monotonic_now() override { return {}; }
  std::int64_t filetime_now() override { return kEpoch1970 + 1000 * ++reads; }
  std::atomic<int> reads{0};
};

TEST(BootEpoch, ComputedOnceWhenManyThreadsAskFirstTogether) {
  TickingClock clock;
  BootEpoch epoch(clock, 4242);
  constexpr int kThreads = 16;
  std::vector<std::uint64_t> seen(kThreads);
  test::CountDown go(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      seen[i] = epoch.value();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(clock.reads.load(), 1);
  for (std::uint64_t v : seen) EXPECT_EQ(v, compute_boot_epoch(kEpoch1970 + 1000, 4242));
  EXPECT_EQ(epoch.value(), seen[0]);
  EXPECT_EQ(clock.reads.load(), 1);
}

}  // namespace
}  // namespace velaxis::hub
