// The process fake's own rules, which the slot and owner tests lean on.
#include "fakes/fake_processes.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_files.h"

namespace velaxis::fakes {
namespace {

using os::ProcessAccess;
constexpr auto kQuery = ProcessAccess::query_limited;
constexpr auto kAll = ProcessAccess::synchronize | ProcessAccess::query_limited | ProcessAccess::terminate;

TEST(FakeProcesses, HandlesKeepTheirProcessWhenThePidIsReused) {
  FakeProcesses p;
  const auto pid = p.add_process(100, "C:\\core.exe");
  auto old_handle = p.open(pid, kQuery).value();
  // The same pid now names another process. The old handle must keep answering for the first one,
  // creation time 100, while a new open reaches the second, creation time 200.
  p.replace_pid(pid, 200, "C:\\other.exe");
  auto new_handle = p.open(pid, kQuery).value();
  EXPECT_EQ(p.creation_time(old_handle).value(), 100u);
  EXPECT_EQ(p.image_path(old_handle).value(), "C:\\core.exe");
  EXPECT_EQ(p.creation_time(new_handle).value(), 200u);
  // Forgetting the pid stops new opens but closes nothing, so both handles are still counted
  // below.
  p.forget_pid(pid);
  EXPECT_TRUE(os::is_no_such_process(p.open(pid, kQuery).error()));
  EXPECT_EQ(p.open_handles(), 2u);
}

TEST(FakeProcesses, RightsAndDeniedOpensFollowWindows) {
  FakeProcesses p;
  const auto pid = p.add_process(1, "C:\\core.exe");
  // An open is refused when the rights it asks for include the denied one. kAll contains terminate
  // and fails; synchronize with query does not and succeeds.
  p.deny_open(pid, ProcessAccess::terminate);
  EXPECT_EQ(p.open(pid, kAll).error(), access_denied());
  auto limited = p.open(pid, ProcessAccess::synchronize | kQuery).value();
  // Rights are fixed when the handle is opened and checked again at each use: this handle lacks
  // terminate, and query_only lacks the synchronize right that waiting needs.
  EXPECT_TRUE(os::is_access_denied(p.terminate(limited, 1).error()));
  auto query_only = p.open(pid, kQuery).value();
  EXPECT_TRUE(os::is_access_denied(p.try_wait(query_only).error()));
}

TEST(FakeProcesses, TerminationEndsAProcessUnlessItNeverExits) {
  FakeProcesses p;
  const auto ends = p.add_process(1, "a");
  const auto stays = p.add_process(2, "b");
  p.never_exits(stays);
  auto h_ends = p.open(ends, kAll).value();
  auto h_stays = p.open(stays, kAll).value();
  ASSERT_TRUE(p.terminate(h_ends, 1));
  // Terminating reports success even for the process that never exits. A caller learns that it
  // survived only from the wait, which still finds no exit code.
  ASSERT_TRUE(p.terminate(h_stays, 1));
  EXPECT_EQ(p.try_wait(h_ends).value(), std::optional<std::uint32_t>(1));
  EXPECT_EQ(p.try_wait(h_stays).value(), std::nullopt);
  EXPECT_EQ(p.terminations(stays), 1u);
  // An exited process cannot be terminated, as on Windows.
  EXPECT_EQ(p.terminate(h_ends, 1).error(), access_denied());
}

TEST(FakeProcesses, ATimedWaitAnswersTimeoutAtOnceAndMovesTheClock) {
  FakeProcesses p;
  FakeClock clock;
  // The timed wait below moves this clock instead of sleeping, so the test takes no real time.
  p.set_clock(&clock);
  const auto pid = p.add_process(1, "a");
  auto h = p.open(pid, kAll).value();
  const auto before = clock.monotonic_now();
  EXPECT_EQ(p.wait(h, std::chrono::milliseconds(300)).value(), os::WaitOutcome::timeout);
  EXPECT_EQ(clock.monotonic_now() - before, std::chrono::milliseconds(300));
  p.exit_process(pid, 0);
  EXPECT_EQ(p.wait(h, std::chrono::milliseconds(300)).value(), os::WaitOutcome::exited);
  // Still 300 ms in total: a wait on a process that has exited returns without using any of its
  // limit.
  EXPECT_EQ(clock.monotonic_now() - before, std::chrono::milliseconds(300));
}

TEST(FakeProcesses, AWaitWithoutLimitEndsWhenTheProcessDoes) {
  FakeProcesses p;
  const auto pid = p.add_process(1, "a");
  auto h = p.open(pid, kAll).value();
  // Holds the exit back until the wait has been counted; otherwise the process could be gone
  // before the wait began, and nothing would have been waited for.
  std::thread ender([&] {
    while (p.calls(FakeProcesses::Op::wait) == 0) std::this_thread::yield();
    p.exit_process(pid, 4);
  });
  EXPECT_EQ(p.wait(h, os::kNoTimeLimit).value(), os::WaitOutcome::exited);
  ender.join();
  EXPECT_EQ(p.exit_code(h).value(), 4u);
}

TEST(FakeProcesses, InjectedFailuresStayOrFireOnce) {
  FakeProcesses p;
  const auto pid = p.add_process(1, "a");
  auto h = p.open(pid, kAll).value();
  // Fails the second call from here and no other, while the failure set with fail below repeats
  // until it is cleared.
  p.fail_nth(FakeProcesses::Op::creation_time, 2, general_failure());
  EXPECT_TRUE(p.creation_time(h));
  EXPECT_EQ(p.creation_time(h).error(), general_failure());
  EXPECT_TRUE(p.creation_time(h));
  p.fail(FakeProcesses::Op::image_path, pid, access_denied());
  EXPECT_FALSE(p.image_path(h));
  EXPECT_FALSE(p.image_path(h));
  p.clear_failures();
  EXPECT_TRUE(p.image_path(h));

  // The second open of this process, whatever other processes are opened meanwhile.
  const auto other = p.add_process(2, "b");
  // Counting starts here: the open of pid at the top of the test is not included, nor are those of
  // other. The second open of pid is therefore the fourth of the five below.
  p.fail_nth_for(FakeProcesses::Op::open, pid, 2, access_denied());
  EXPECT_TRUE(p.open(other, kAll));
  EXPECT_TRUE(p.open(pid, kAll));
  EXPECT_TRUE(p.open(other, kAll));
  EXPECT_EQ(p.open(pid, kAll).error(), access_denied());
  EXPECT_TRUE(p.open(pid, kAll));

  // Only the processes created after the call.
  p.fail_for_created(FakeProcesses::Op::creation_time, general_failure());
  EXPECT_TRUE(p.creation_time(h));
  // The creation itself succeeds and the failure appears on the first query of the new process,
  // the way a caller would meet it.
  auto created = p.create_with_stderr_pipe("c", "c");
  ASSERT_TRUE(created);
  EXPECT_EQ(p.creation_time(created->process).error(), general_failure());
}

}  // namespace
}  // namespace velaxis::fakes
