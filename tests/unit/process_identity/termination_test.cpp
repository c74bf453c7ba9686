/*
 * Checks how a child process is terminated within a time budget, and how the outcome is recorded
 * and written as JSON. An outcome keeps the kill call apart from the terminal state found by
 * polling for the exit afterwards, so trouble in one does not hide the other, and it adds the
 * budget in whole milliseconds. The fixture runs this on a fake process table and a fake clock,
 * which lets the tests measure waits exactly.
 */
#include "process_identity/terminate_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_processes.h"
#include "json/writer.h"

namespace velaxis::process_identity {
namespace {

using namespace std::chrono_literals;
using fakes::FakeProcesses;

constexpr std::uint64_t kStart = 133'500'000'000'000'000ULL;
// The rights to wait, query and terminate. Tests that want the kill denied open the handle without
// the last one.
constexpr auto kAll = os::ProcessAccess::synchronize | os::ProcessAccess::query_limited | os::ProcessAccess::terminate;

std::string json_text(const TerminationOutcome& outcome) {
  return json::write(json::Value(termination_outcome_json(outcome))).value();
}

class TerminateChild : public ::testing::Test {
 protected:
  TerminateChild() { processes.set_clock(&clock); }

  os::ProcessHandle open(std::uint32_t pid, os::ProcessAccess access = kAll) {
    return std::move(processes.open(pid, access).value());
  }

  fakes::FakeClock clock;
  FakeProcesses processes;
};

TEST_F(TerminateChild, BelowTwentyMillisecondsNothingIsAttempted) {
  const auto pid = processes.add_process(kStart, "C:\\core.exe");
  auto handle = open(pid);
  // 19.999 ms is below the limit of 20 and is recorded as 19; rounding up would have let the kill
  // go ahead.
  const auto outcome = terminate_child(processes, clock, handle, 19ms + 999us);
  EXPECT_EQ(outcome, (TerminationOutcome{KillCall::not_attempted_budget(), Terminal::not_observed(), 19}));
  EXPECT_TRUE(processes.is_running(pid));
  EXPECT_EQ(processes.terminations(pid), 0u);
}

TEST_F(TerminateChild, AtTwentyMillisecondsTheKillIsAttemptedAndConfirmed) {
  const auto pid = processes.add_process(kStart, "C:\\core.exe");
  auto handle = open(pid);
  const auto outcome = terminate_child(processes, clock, handle, 20ms);
  EXPECT_EQ(outcome, (TerminationOutcome{KillCall::accepted(), Terminal::confirmed_exit(), 20}));
  EXPECT_FALSE(processes.is_running(pid));
  // The exit code shows that this kill ended the process, not an exit of its own.
  EXPECT_EQ(processes.exit_code(handle).value(), kTerminationExitCode);
}

TEST_F(TerminateChild, AProcessThatNeverExitsTimesOutAfterTheBudgetPlusOnePoll) {
  const auto pid = processes.add_process(kStart, "C:\\core.exe");
  processes.never_exits(pid);
  auto handle = open(pid);
  const auto before = clock.monotonic_now();
  const auto outcome = terminate_child(processes, clock, handle, 50ms);
  // The outcome states the budget that was given, 50, although the wait itself ran on to 60 ms.
  EXPECT_EQ(outcome, (TerminationOutcome{KillCall::accepted(), Terminal::wait_timeout(), 50}));
  // Polls at 0, 20, 40 and 60 ms: the first test at or past the deadline ends it.
  EXPECT_EQ(clock.monotonic_now() - before, 60ms);
}

TEST_F(TerminateChild, AnExitedChildIsAcceptedAndConfirmedThoughTheKillIsRefused) {
  const auto pid = processes.add_process(kStart, "C:\\core.exe");
  // The child has ended before the call, so the kill is bound to be refused. The exit test then
  // finds the exit, and the refusal is recorded as accepted.
  processes.exit_process(pid, 0);
  auto handle = open(pid);
  // Windows refuses TerminateProcess on an exited process with access denied (the fake too).
  EXPECT_EQ(terminate_child(processes, clock, handle, 1500ms),
            (TerminationOutcome{KillCall::accepted(), Terminal::confirmed_exit(), 1500}));
}

TEST_F(TerminateChild, AccessDeniedOnARunningProcessIsDisregarded) {
  const auto pid = processes.add_process(kStart, "C:\\core.exe");
  // Without the terminate right the kill is denied while the process is still running.
  auto handle = open(pid, os::ProcessAccess::synchronize | os::ProcessAccess::query_limited);
  const auto outcome = terminate_child(processes, clock, handle, 40ms);
  // The denied kill reads as accepted here too, so only the terminal part, wait_timeout, tells the
  // caller that the process did not end.
  EXPECT_EQ(outcome, (TerminationOutcome{KillCall::accepted(), Terminal::wait_timeout(), 40}));
  EXPECT_TRUE(processes.is_running(pid));
}

TEST_F(TerminateChild, FailuresAreReportedWithTheirMessageAndCode) {
  const auto pid = processes.add_process(kStart, "C:\\core.exe");
  auto handle = open(pid);
  const auto failure = fakes::general_failure();
  // Both steps fail, which shows that the exit is still tested after a failed kill and that each
  // part keeps its own error.
  processes.fail(FakeProcesses::Op::terminate, pid, failure);
  processes.fail(FakeProcesses::Op::try_wait, pid, failure);
  const auto outcome = terminate_child(processes, clock, handle, 100ms);
  const auto error = TerminationError{failure.message, static_cast<std::int32_t>(failure.code)};
  EXPECT_EQ(outcome, (TerminationOutcome{KillCall::failed(error), Terminal::try_wait_error(error), 100}));
}

TEST_F(TerminateChild, AnExitTestThatFailsAfterAnAccessDeniedKillReportsTheKillFailure) {
  const auto pid = processes.add_process(kStart, "C:\\core.exe");
  auto handle = open(pid, os::ProcessAccess::synchronize | os::ProcessAccess::query_limited);
  // Only the first exit test fails. Since it cannot say whether the child has exited, the denied
  // kill is no longer disregarded and is reported as an error.
  processes.fail_nth(FakeProcesses::Op::try_wait, 1, fakes::general_failure());
  const auto outcome = terminate_child(processes, clock, handle, 20ms);
  EXPECT_EQ(outcome.kill_call.kind, KillCall::Kind::error);
  // The code is that of the denied kill, not that of the failed exit test.
  EXPECT_EQ(outcome.kill_call.error.os_code, static_cast<std::int32_t>(fakes::access_denied().code));
}

TEST(TerminationOutcomeJson, MembersInByteOrderAndErrorsWithMessageAndCode) {
  // The struct is filled as kill call, terminal, budget, but the text starts with effectiveBudget,
  // because the members are sorted by name.
  EXPECT_EQ(json_text({KillCall::accepted(), Terminal::confirmed_exit(), 1500}),
            R"({"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"confirmedExit"}})");
  EXPECT_EQ(json_text({KillCall::not_attempted_budget(), Terminal::not_observed(), 19}),
            R"({"effectiveBudget":19,"killCall":{"kind":"notAttemptedBudget"},"terminal":{"kind":"notObserved"}})");
  // An error without an OS code keeps its osCode member and writes null, so a reader finds the
  // same members in either case.
  EXPECT_EQ(json_text({KillCall::failed({"Access is denied. (os error 5)", 5}),
                       Terminal::try_wait_error({"no code", std::nullopt}), 0}),
            R"j({"effectiveBudget":0,"killCall":{"kind":"error","message":"Access is denied. (os error 5)","osCode":5},)j"
            R"j("terminal":{"kind":"tryWaitError","message":"no code","osCode":null}})j");
  EXPECT_EQ(json_text({KillCall::accepted(), Terminal::wait_timeout(), 300}),
            R"({"effectiveBudget":300,"killCall":{"kind":"accepted"},"terminal":{"kind":"waitTimeout"}})");
}

TEST(TerminationOutcomeJson, EffectiveBudgetTruncatesToWholeMilliseconds) {
  EXPECT_EQ(budget_milliseconds(1s + 999999ns), 1000u);
  // A negative duration becomes zero instead of wrapping round to a huge unsigned number.
  EXPECT_EQ(budget_milliseconds(-5ms), 0u);
}

}  // namespace
}  // namespace velaxis::process_identity
