// The probe's budget and the echo side's deadline, on a fake clock: time moves only when the
// test moves it, and only once the threads it matters to are asleep or held at a gate.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fakes/fake_clock.h"
#include "fakes/fake_sleeper.h"
#include "probe_harness.h"
#include "support/bounded_wait.h"

namespace velaxis::pipe_probe {
namespace {

using namespace std::chrono_literals;
using fakes::FakeNamedPipes;
using fakes::pipe_error;
using testing::probe_name;
using Op = FakeNamedPipes::Op;

struct TimedProbe : ::testing::Test {
  std::future<PipeProbeOutcome> start() {
    return std::async(std::launch::async, [this] { return run_pipe_probe(probe.deps); });
  }

  // For a probe whose worker ends without the clock moving: waits for the worker to end, then
  // moves the clock by polls until the caller has looked again. The counter shows that the
  // probe has started (the flag is set before it moves).
  PipeProbeResult finish(std::future<PipeProbeOutcome>& future, std::uint64_t probes_started) {
    while (probe.state.counter < probes_started || probe.state.running) std::this_thread::yield();
    while (future.wait_for(0s) != std::future_status::ready) {
      sleeper.advance(kPollInterval);
      std::this_thread::yield();
    }
    auto outcome = test::get_within(future, "the probe's outcome");
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(PipeProbeResult{});
  }

  fakes::FakeClock clock;
  fakes::FakeSleeper sleeper{clock};
  testing::ProbeHarness probe{clock, sleeper};
};

TEST_F(TimedProbe, AStuckWorkerTimesOutAtTheBudgetAndKeepsLaterProbesBusyUntilItEnds) {
  auto stuck = probe.pipes.block(Op::open_client);
  auto future = start();
  stuck->wait_for_arrivals(1);
  sleeper.wait_for_sleepers(2);  // the caller polling, the echo side waiting for a client
  sleeper.advance(kCallerBudget);

  const PipeProbeResult timed_out = test::get_within(future, "the probe's outcome").value();
  EXPECT_EQ(timed_out, (PipeProbeResult{.ok = false,
                                        .listener_ok = true,
                                        .client_connect_ok = false,
                                        .roundtrip_ok = false,
                                        .timed_out = true,
                                        .error_layer = "timeout",
                                        .error = "probe exceeded 1500ms budget",
                                        .pipe_name = probe_name(0)}));

  // Answered at once, without a thread or a pipe name, and without using up a counter value.
  const std::size_t starts = probe.threads.start_calls();
  EXPECT_EQ(probe.run(), busy_result());
  EXPECT_EQ(probe.run(), busy_result());
  EXPECT_EQ(probe.threads.start_calls(), starts);
  EXPECT_EQ(probe.state.counter, 1u);

  // The worker clears the flag itself when it finally ends; the next probe gets counter 1.
  stuck->open();
  probe.threads.join_all();
  EXPECT_FALSE(probe.state.running);
  probe.pipes.fail_nth(Op::check_name, 3, pipe_error(123));
  auto next = start();
  const PipeProbeResult after = finish(next, 2);
  EXPECT_EQ(after.pipe_name, probe_name(1));
  EXPECT_EQ(after.error_layer, "name");
}

TEST_F(TimedProbe, AFailureRecordedBeforeTheBudgetStaysWhenTheWorkerThenTimesOut) {
  // The echo side is held before its first accept, so the worker waits for it after the failure.
  auto held_echo = probe.pipes.block(Op::accept);
  probe.pipes.fail_nth(Op::client_write, 1, pipe_error(232));
  auto future = start();
  probe.pipes.wait_for_client_closes(1);  // the write failed and was recorded
  held_echo->wait_for_arrivals(1);        // the echo side has fixed its deadline
  sleeper.wait_for_sleepers(1);
  sleeper.advance(kCallerBudget);

  const PipeProbeResult result = test::get_within(future, "the probe's outcome").value();
  EXPECT_TRUE(result.timed_out);
  EXPECT_TRUE(result.listener_ok);
  EXPECT_TRUE(result.client_connect_ok);
  EXPECT_EQ(result.error_layer, "roundtrip");
  EXPECT_EQ(result.error, "roundtrip io error: " + pipe_error(232).message);

  // The echo side finds the client gone, disconnects, and gives up: its deadline has passed.
  held_echo->open();
  probe.threads.join_all();
  EXPECT_FALSE(probe.state.running);
  EXPECT_EQ(probe.pipes.calls(Op::disconnect), 1u);
  EXPECT_EQ(probe.pipes.open_instances(probe_name(0)), 0u);
}

TEST_F(TimedProbe, AFailedClientOpenIsReportedOnceTheEchoSideHasGivenUpAtItsDeadline) {
  probe.pipes.fail_nth(Op::open_client, 1, pipe_error(2));
  auto future = start();
  sleeper.wait_for_sleepers(2);  // the caller, and the echo side still waiting for a client
  const std::size_t sleeps = sleeper.sleeps();
  sleeper.advance(kEchoAcceptDeadline - 1ms);
  sleeper.wait_for_sleeps(sleeps + 2);  // a millisecond early, both went back to sleep
  EXPECT_TRUE(probe.state.running);
  sleeper.advance(kPollInterval);  // the echo side's next look finds its deadline passed

  const PipeProbeResult result = finish(future, 1);
  EXPECT_FALSE(result.timed_out);
  EXPECT_TRUE(result.listener_ok);
  EXPECT_FALSE(result.client_connect_ok);
  EXPECT_EQ(result.error_layer, "connect");
  EXPECT_EQ(result.error, "client connect error: " + pipe_error(2).message);
}

TEST_F(TimedProbe, AMalformedNameOnTheClientSideIsReportedWithoutWaitingForTheEchoSide) {
  auto held_echo = probe.pipes.block(Op::accept);
  probe.pipes.fail_nth(Op::check_name, 2, pipe_error(123));
  auto future = start();
  held_echo->wait_for_arrivals(1);

  const PipeProbeResult result = finish(future, 1);
  EXPECT_TRUE(result.listener_ok);
  EXPECT_FALSE(result.client_connect_ok);
  EXPECT_EQ(result.error_layer, "name");
  EXPECT_EQ(result.error, "client ns name error: " + pipe_error(123).message);

  // The echo side is still there, and gives up at its own deadline.
  EXPECT_EQ(probe.pipes.open_instances(probe_name(0)), 1u);
  held_echo->open();
  sleeper.advance(kEchoAcceptDeadline);
  probe.threads.join_all();
  EXPECT_EQ(probe.pipes.open_instances(probe_name(0)), 0u);
}

}  // namespace
}  // namespace velaxis::pipe_probe
