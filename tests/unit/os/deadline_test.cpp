/*
 * Pins how a time budget becomes an absolute point on the steady clock, and how what is left of it
 * is read back. The deadline is checked as arithmetic on a given now, up to the clock's last
 * value; the remainder is checked against a fake clock the test advances by hand, so the expected
 * values are exact to the tick.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_clock.h"
#include "os/clock.h"

namespace velaxis::os {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

TEST(DeadlineAfter, SaturatesAndTakesNoBudgetAsNow) {
  // Being 1000 h past the epoch leaves max() - now plus one tick representable as a duration,
  // while adding that budget back to now would overflow.
  const auto now = Steady::time_point{} + 1000h;
  struct Case {
    const char* what;
    Steady::duration budget;
    Steady::time_point deadline;
  };
  const Case cases[] = {
      {"a budget", 1500ms, now + 1500ms},
      {"no budget", Steady::duration::zero(), now},
      {"a negative budget is not a deadline in the past", -5s, now},
      {"no limit", Steady::duration::max(), Steady::time_point::max()},
      {"just past the clock's end", Steady::time_point::max() - now + Steady::duration(1), Steady::time_point::max()},
      {"right at the clock's end", Steady::time_point::max() - now, Steady::time_point::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(deadline_after(now, c.budget), c.deadline);
  }
}

TEST(Remaining, CountsDownOnTheClockAndStopsAtZero) {
  fakes::FakeClock clock;
  const auto deadline = clock.monotonic_now() + 1200ms;
  EXPECT_EQ(remaining(clock, deadline), 1200ms);
  clock.advance(1199ms);
  EXPECT_EQ(remaining(clock, deadline), 1ms);
  clock.advance(1ms);
  EXPECT_EQ(remaining(clock, deadline), Steady::duration::zero());
  clock.advance(1h);
  EXPECT_EQ(remaining(clock, deadline), Steady::duration::zero()) << "never negative";
}

}  // namespace
}  // namespace velaxis::os
