/*
 * Checks when a leftover core process may be terminated: the claimed pid, creation time and path
 * must match the live process, and the file it runs must have the expected digest. World sets up
 * one process that meets all of this; a test changes a detail and calls reclaim(), which takes the
 * request through a CoreVerifier on fake files, threads and clock. Where proof is missing the
 * process must keep running, so the tests look at the process table as well as at the returned
 * disposition.
 */
#include "process_identity/reclaim_stale_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "fakes/fake_clock.h"
#include "fakes/fake_security_source.h"
#include "fakes/fake_files.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_threads.h"
#include "support/bounded_wait.h"

namespace velaxis::process_identity {
namespace {

using namespace std::chrono_literals;
using fakes::FakeFiles;
using fakes::FakeProcesses;
using Disposition = StaleCoreDisposition;

constexpr std::uint64_t kStart = 133'500'000'000'000'000ULL;
constexpr char kImage[] = R"(C:\Velaxis\core.exe)";
// The digest expected of a file whose content is "abc". Cases that need a mismatch write other
// content, such as "abd", and leave this value alone.
constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A stale core that runs the expected file, plus the knobs each case turns.
// Member order matters: the hash threads are joined before the files and clock go.
struct World {
  // The image file is added before the process, so that the process starts from a file that
  // exists.
  World() {
    processes.set_clock(&clock);
    processes.set_files(&files);
    files.add_file(kImage, "abc");
    pid = processes.add_process(kStart, kImage);
  }

  // An empty claim means the path in image, read at the time of the call, so a case can change
  // image first.
  Disposition reclaim(std::string claimed = {}, std::chrono::milliseconds budget = 100ms) {
    if (claimed.empty()) claimed = image;
    // Built for each call, so it takes the digest that the test has left in expected by then.
    launcher::CoreVerifier verifier(expected, files, threads, clock,
                                    launcher::CoreFolders{security, launcher::TrustedAccounts("S-1-5-18", false)});
    const auto result = reclaim_stale_core({processes, clock, verifier}, CoreIdentity{pid, kStart, claimed}, budget);
    // Joined while the local verifier still exists, so no hash thread outlives it.
    threads.join_all();
    return result;
  }

  fakes::FakeClock clock;
  FakeProcesses processes;
  FakeFiles files;
  fakes::FakeThreads threads;
  fakes::FakeSecuritySource security;  // a reclaim starts nothing: its folders are never read
  std::string expected = kAbc;
  std::string image = kImage;  // the path the process reports and a request names
  std::uint32_t pid = 0;
};

class Reclaim : public ::testing::Test, protected World {};

TEST_F(Reclaim, OurOwnCoreIsTerminatedWhateverThePrefixAndLetterCaseOfItsClaimedPath) {
  // Claimed and real path both reduce to c:\velaxis\core.exe once the prefix is dropped and the
  // letters are lowered, so they compare equal.
  EXPECT_EQ(reclaim(R"(\\?\c:\VELAXIS\Core.exe)"), Disposition::reclaimed);
  EXPECT_FALSE(processes.is_running(pid));
  EXPECT_EQ(processes.open_handles(), 0u);
}

TEST(ReclaimStaleCore, ProcessesThatAreNotOursOrCannotBeProvedOursAreLeftRunning) {
  struct Case {
    const char* what;
    std::function<void(World&)> setup;
    Disposition expected;
    // Stays zero where the reclaim stops before a termination or has it refused; only the case
    // whose process stays after an accepted request sets 1.
    std::size_t terminations = 0;  // accepted termination requests
  };
  const Case cases[] = {
      {"no expected digest", [](World& t) { t.expected.clear(); }, Disposition::unverifiable},
      {"another executable path",
       [](World& t) { t.processes.replace_pid(t.pid, kStart, R"(C:\Velaxis\other.exe)"); }, Disposition::notOurCore},
      {"the executable's digest differs", [](World& t) { t.files.add_file(kImage, "abd"); }, Disposition::notOurCore},
      {"the executable cannot be read", [](World& t) { t.files.erase(kImage); }, Disposition::unverifiable},
      {"no terminate right",
       [](World& t) { t.processes.deny_open(t.pid, os::ProcessAccess::terminate); }, Disposition::unverifiable},
      {"no access at all",
       [](World& t) { t.processes.deny_open(t.pid, os::ProcessAccess::query_limited); }, Disposition::unverifiable},
      {"creation time unreadable",
       [](World& t) { t.processes.fail(FakeProcesses::Op::creation_time, t.pid, fakes::general_failure()); },
       Disposition::unverifiable},
      {"creation time unreadable after the hash",
       [](World& t) { t.processes.fail_nth(FakeProcesses::Op::creation_time, 2, fakes::general_failure()); },
       Disposition::unverifiable},
      {"image path unreadable",
       [](World& t) { t.processes.fail(FakeProcesses::Op::image_path, t.pid, fakes::general_failure()); },
       Disposition::unverifiable},
      {"the file at its path is not the one it runs: renamed, and the genuine core put in its place",
       [](World& t) {
         // The order of steps builds the swap: the process starts from the "victim" content, that
         // file is renamed away, and a file with the expected content takes its path. The digest
         // of the path alone would now match, so the reclaim must also find out which file the
         // process really runs.
         t.files.add_file(kImage, "victim");
         t.processes.replace_pid(t.pid, kStart, kImage);  // started from the victim's file
         ASSERT_TRUE(t.files.rename_replace(kImage, R"(C:\Velaxis\old.exe)"));
         t.files.add_file(kImage, "abc");
       },
       Disposition::unverifiable},
      {"which file it runs cannot be told",
       [](World& t) { t.processes.fail(FakeProcesses::Op::image_identity, t.pid, fakes::general_failure()); },
       Disposition::unverifiable},
      {"an image path that is no local drive's file is never opened",
       [](World& t) {
         // The content has the expected digest and the process reports the path that the request
         // names, so the network path is the one thing left to stop this reclaim.
         t.image = R"(\\server\share\core.exe)";
         t.files.add_file(t.image, "abc");
         t.processes.replace_pid(t.pid, kStart, t.image);
       },
       Disposition::unverifiable},
      {"its file cannot be held", [](World& t) { t.files.fail(FakeFiles::Op::open_read, kImage, fakes::access_denied()); },
       Disposition::unverifiable},
      {"termination accepted but the process stays", [](World& t) { t.processes.never_exits(t.pid); },
       Disposition::exitNotConfirmed, 1},
      {"termination refused",
       [](World& t) { t.processes.fail(FakeProcesses::Op::terminate, t.pid, fakes::general_failure()); },
       Disposition::exitNotConfirmed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new World for each case, so a failure injected by one cannot carry over into the next.
    World world;
    c.setup(world);
    EXPECT_EQ(world.reclaim(), c.expected);
    // This holds for the refused and the unconfirmed termination too, where the process is still
    // there at the end.
    EXPECT_TRUE(world.processes.is_running(world.pid));
    EXPECT_EQ(world.processes.terminations(world.pid), c.terminations);
    // Early refusals must close the handles they opened, just as a full run does.
    EXPECT_EQ(world.processes.open_handles(), 0u);
  }
}

TEST_F(Reclaim, GoneOrReusedPidsAreNotFoundWithoutWaiting) {
  const auto before = clock.monotonic_now();
  processes.forget_pid(pid);
  EXPECT_EQ(reclaim(), Disposition::notFound);
  processes.replace_pid(pid, kStart + 1, kImage);  // another process now holds the pid
  // The pid and path agree, but the claim says kStart and the process says kStart + 1, so it is
  // not the process that was meant.
  EXPECT_EQ(reclaim(), Disposition::notFound);
  EXPECT_TRUE(processes.is_running(pid));
  EXPECT_EQ(clock.monotonic_now(), before);
}

TEST_F(Reclaim, AnAcceptedTerminationWaitsAtLeast300Ms) {
  processes.never_exits(pid);
  const auto before = clock.monotonic_now();
  EXPECT_EQ(reclaim(kImage, 100ms), Disposition::exitNotConfirmed);
  // The 100 ms budget is raised to 300 ms for the wait that follows an accepted termination.
  EXPECT_EQ(clock.monotonic_now() - before, 300ms);
}

TEST_F(Reclaim, AnAcceptedTerminationWaitsAtMost1500Ms) {
  processes.never_exits(pid);
  const auto before = clock.monotonic_now();
  EXPECT_EQ(reclaim(kImage, 10s), Disposition::exitNotConfirmed);
  // The 10 s budget is cut to 1500 ms, so a process that stays cannot hold the caller for longer.
  EXPECT_EQ(clock.monotonic_now() - before, 1500ms);
}

TEST_F(Reclaim, AHashThatCannotFinishInTimeLeavesTheCoreRunningAsUnverifiable) {
  // Reads of the image block until the gate opens, which keeps the digest from arriving within the
  // 30 ms budget.
  auto gate = files.block_reads(kImage);
  // The reclaim() helper would not do here: it joins the hash threads before it returns, and with
  // the gate shut that join would never end.
  launcher::CoreVerifier verifier(expected, files, threads, clock,
                                    launcher::CoreFolders{security, launcher::TrustedAccounts("S-1-5-18", false)});
  // Runs on another thread because the reclaim waits on the fake clock, which this thread has to
  // advance.
  auto reclaimed = std::async(std::launch::async, [&] {
    return reclaim_stale_core({processes, clock, verifier}, CoreIdentity{pid, kStart, kImage}, 30ms);
  });
  clock.wait_for_waiters(1);  // the reclaim waits for the digest
  // Only once the waiter is there. Had the time moved first, the reclaim could have counted its 30
  // ms from the later time and waited for an advance that never comes.
  clock.advance(30ms);
  EXPECT_EQ(test::get_within(reclaimed, "the reclaim"), Disposition::unverifiable);
  // Opened after the result is in, which shows that the reclaim did not wait for the read. The
  // join below needs the gate open.
  gate->open();
  threads.join_all();
  // Checked after the hash thread has ended: a read that completes late must not lead to a
  // termination.
  EXPECT_TRUE(processes.is_running(pid));
  EXPECT_EQ(processes.terminations(pid), 0u);
}

}  // namespace
}  // namespace velaxis::process_identity
