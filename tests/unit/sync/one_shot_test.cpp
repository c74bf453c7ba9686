#include "sync/one_shot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_clock.h"
#include "support/bounded_wait.h"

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

// A wait for a deadline on an injected clock ends with the value when it comes in time, and
// when the clock reaches the deadline otherwise, whatever the real time.
TEST(OneShot, WaitUntilEndsWithTheValueOrAtTheClocksDeadline) {
  fakes::FakeClock clock;
  const auto deadline = clock.monotonic_now() + 1h;
  {
    OneShot<int> shot;
    auto waited = std::async(std::launch::async, [&] { return shot.wait_until(clock, deadline); });
    clock.wait_for_waiters(1);
    clock.advance(1h - 1ns);
    shot.set(7);
    EXPECT_EQ(test::get_within(waited, "the wait that was given"), 7);
  }
  {
    OneShot<int> shot;
    const auto later = clock.monotonic_now() + 1h;
    auto waited = std::async(std::launch::async, [&] { return shot.wait_until(clock, later); });
    clock.wait_for_waiters(1);
    clock.advance(1h);
    const bool ended = waited.wait_for(10s) == std::future_status::ready;
    shot.set(7);  // so that a wait that missed its deadline ends all the same
    EXPECT_TRUE(ended) << "the wait did not follow the clock";
    EXPECT_EQ(waited.get(), std::nullopt);
  }
  OneShot<int> given;
  given.set(3);
  EXPECT_EQ(given.wait_until(clock, deadline), 3) << "a value given before the wait, past the deadline";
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
