#include "sync/one_shot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velaxis::sync {
namespace {

using namespace std::chrono_literals;

TEST(OneShot, FirstSetCountsAndLaterOnesChangeNothing) {
  OneShot<std::string> shot;
  EXPECT_EQ(shot.get(), std::nullopt);
  EXPECT_TRUE(shot.set("first"));
  EXPECT_FALSE(shot.set("second"));
  EXPECT_EQ(shot.get(), "first");
  EXPECT_EQ(shot.wait(), "first");
  EXPECT_EQ(shot.wait_for(0ms), "first");
}

TEST(OneShot, WaitForRunsOutWhileNothingIsGiven) {
  OneShot<> shot;
  EXPECT_EQ(shot.wait_for(1ms), std::nullopt);
  EXPECT_FALSE(shot.get());
}

// Waiters that began before the set and waiters that begin after it are all released with the
// value; a lost wake-up would leave a thread waiting and the join below with it.
TEST(OneShot, ReleasesEveryWaiter) {
  constexpr int kWaiters = 8;
  auto shot = std::make_shared<OneShot<int>>();
  std::vector<int> seen(kWaiters * 2, 0);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) waiters.emplace_back([shot, &seen, i] { seen[i] = shot->wait(); });
  shot->set(42);
  for (int i = kWaiters; i < kWaiters * 2; ++i) waiters.emplace_back([shot, &seen, i] { seen[i] = shot->wait(); });
  for (auto& t : waiters) t.join();
  EXPECT_EQ(seen, std::vector<int>(kWaiters * 2, 42));
}

// The waiter owns the notification and ends it as soon as it is released, while the setter may
// still be inside set(): a set() that touched the object after letting the waiter go would be
// a use after free (ThreadSanitizer and AddressSanitizer report it).
TEST(OneShot, MayGoAsSoonAsItsWaiterIsReleased) {
  for (int round = 0; round < 200; ++round) {
    auto shot = std::make_unique<OneShot<>>();
    std::thread setter([raw = shot.get()] { raw->set(); });
    shot->wait();
    shot.reset();
    setter.join();
  }
}

}  // namespace
}  // namespace velaxis::sync
