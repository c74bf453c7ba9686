/*
 * Checks how a process identity, a pid with its creation time, is judged alive, gone or unknown,
 * how a wait turns a deadline into whole milliseconds, and how image paths are brought to one form
 * for comparison. The liveness tests first script a fake process table and then ask about its
 * pids. A failure that leaves the question open must come out as unknown, since gone would claim
 * more than was seen.
 */
#include "process_identity/liveness.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_processes.h"
#include "process_identity/image_path.h"

namespace velaxis::process_identity {
namespace {

using namespace std::chrono_literals;
using fakes::FakeProcesses;

constexpr std::uint64_t kStart = 133'500'000'000'000'000ULL;

TEST(CheckLiveness, AliveGoneOrUnknown) {
  FakeProcesses processes;
  const auto running = processes.add_process(kStart, "C:\\gui.exe");
  const auto reused = processes.add_process(kStart, "C:\\gui.exe");
  // The pid now belongs to a process created one unit later, so a request that says kStart must
  // not match it.
  processes.replace_pid(reused, kStart + 1, "C:\\other.exe");
  const auto forgotten = processes.add_process(kStart, "C:\\gui.exe");
  processes.forget_pid(forgotten);
  const auto denied = processes.add_process(kStart, "C:\\gui.exe");
  processes.deny_open(denied, os::ProcessAccess::query_limited);
  const auto unqueryable = processes.add_process(kStart, "C:\\gui.exe");
  processes.fail(FakeProcesses::Op::creation_time, unqueryable, fakes::general_failure());
  const auto exited = processes.add_process(kStart, "C:\\gui.exe");
  processes.exit_process(exited, 0);
  const auto exited_still_active = processes.add_process(kStart, "C:\\gui.exe");
  // The process has ended, but with the code that a running process reports, so the exit code
  // alone cannot tell the two apart and the check answers alive.
  processes.exit_process(exited_still_active, os::kStillActive);
  const auto no_exit_code = processes.add_process(kStart, "C:\\gui.exe");
  // Opening and reading the creation time still work here, so the check gets as far as the exit
  // code, and its failure must give unknown.
  processes.fail(FakeProcesses::Op::exit_code, no_exit_code, fakes::general_failure());

  struct Case {
    const char* what;
    std::uint32_t pid;
    // The creation time the caller remembers, which may differ from the one the process has.
    std::uint64_t start;
    ProcessLiveness expected;
  };
  const Case cases[] = {
      {"running, same creation time", running, kStart, ProcessLiveness::alive},
      {"running, another creation time", running, kStart - 1, ProcessLiveness::gone},
      {"pid reused by a later process", reused, kStart, ProcessLiveness::gone},
      {"no such process", forgotten, kStart, ProcessLiveness::gone},
      {"open refused", denied, kStart, ProcessLiveness::unknown},
      {"creation time unreadable", unqueryable, kStart, ProcessLiveness::unknown},
      // Still openable while a handle held elsewhere lasts, as on Windows, but it has exited.
      {"exited but still openable", exited, kStart, ProcessLiveness::gone},
      {"exited but another creation time", exited, kStart + 1, ProcessLiveness::gone},
      {"exited with the code a running process reads", exited_still_active, kStart, ProcessLiveness::alive},
      {"exit code unreadable", no_exit_code, kStart, ProcessLiveness::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_liveness(processes, {c.pid, c.start}), c.expected);
  }
  EXPECT_EQ(processes.open_handles(), 0u);  // every open was closed
}

TEST(CheckLiveness, AnOpenFailureOtherThanNoSuchProcessIsUnknown) {
  FakeProcesses processes;
  const auto pid = processes.add_process(kStart, "C:\\gui.exe");
  // A general failure to open does not show that the pid is free, unlike the answer for a
  // forgotten pid, which counts as gone.
  processes.fail(FakeProcesses::Op::open, pid, fakes::general_failure());
  EXPECT_EQ(check_liveness(processes, {pid, kStart}), ProcessLiveness::unknown);
}

TEST(WaitForExitUntil, WaitsTheWholeMillisecondsThatRemain) {
  fakes::FakeClock clock;
  FakeProcesses processes;
  // The wait moves this clock instead of sleeping, so the test can measure its length exactly.
  processes.set_clock(&clock);
  const auto pid = processes.add_process(kStart, "C:\\core.exe");
  auto handle = std::move(processes.open(pid, os::ProcessAccess::synchronize).value());

  const auto start = clock.monotonic_now();
  // 7.9 ms remain, so the wait lasts 7 ms and ends 0.9 ms before the deadline.
  EXPECT_FALSE(wait_for_exit_until(processes, clock, handle, start + 7ms + 900us));
  EXPECT_EQ(clock.monotonic_now() - start, 7ms);  // rounded down
  EXPECT_FALSE(wait_for_exit_until(processes, clock, handle, start));  // passed: no wait
  EXPECT_EQ(clock.monotonic_now() - start, 7ms);

  processes.exit_process(pid, 0);
  // The deadline has passed here as well, yet the process is still tested once: an exit is
  // reported even when no time is left to wait.
  EXPECT_TRUE(wait_for_exit_until(processes, clock, handle, start));
}

TEST(NormalizeImagePath, DropsEveryLeadingWin32PrefixAndLowerCases) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // The second path carries the prefix twice and loses both. The fourth is nothing but the prefix
  // and becomes empty, which is not an error.
  const Case cases[] = {
      {R"(\\?\C:\Program Files\Velaxis\Core.EXE)", R"(c:\program files\velaxis\core.exe)"},
      {R"(\\?\\\?\Z:\TMP\core.exe)", R"(z:\tmp\core.exe)"},
      {R"(C:\dir\\?\x)", R"(c:\dir\\?\x)"},  // only at the start
      {R"(\\?\)", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(normalize_image_path(c.path), c.expected);
  }
}

}  // namespace
}  // namespace velaxis::process_identity
