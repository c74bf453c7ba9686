/*
 * Checks how find_cores and stop_orphan_core tell this build's core from other processes and an
 * orphan from a core the service holds. Each test builds a World of fake processes and files,
 * changes something in it, and calls cores() or stop(), which pass the World's present state to
 * the code under test. A core is known by the digest of its executable, and as held by its parent
 * pid together with its creation time. The refusal cases also check the exact sentence, and that
 * the process is left running where there is one.
 */
#include "core_scan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_processes.h"
#include "launcher/held_executable.h"

namespace velaxis::ctl {
namespace {

using fakes::FakeFiles;
using fakes::FakeProcesses;

constexpr std::uint64_t kServiceStart = 133'500'000'000'000'000ULL;
constexpr char kCore[] = R"(C:\Velaxis\core.exe)";
constexpr char kOther[] = R"(C:\Windows\notepad.exe)";
constexpr char kService[] = R"(C:\Program Files\Velaxis Helper\velaxis-helper.exe)";
// SHA-256 of "abc": the core's bytes here.
constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The service's process and whatever else runs, with the process list as the system gives it.
struct World {
  // The files go in before any process, because the renaming cases rely on a process being tied to
  // the file that was at its path when it started.
  World() {
    processes.set_clock(&clock);
    processes.set_files(&files);
    files.add_file(kCore, "abc");
    files.add_file(kOther, "not a core");
    files.add_file(kService, "the service");
    // Must remain the first process added: the sentence expected for a held core names the service
    // as pid 4.
    service_pid = add(kServiceStart, kService, 0);
    run = ServiceRun{service_pid, kServiceStart};
  }

  // Adds to the fake system and to the list together. The parent is kept in the list only, and a
  // test that pushes to entries directly gets a listed process that does not exist.
  std::uint32_t add(std::uint64_t start, const char* image, std::uint32_t parent) {
    const auto pid = processes.add_process(start, image);
    entries.push_back({pid, parent});
    return pid;
  }

  std::vector<CoreProcess> cores() { return find_cores(processes, files, expected, entries, run); }

  CoreStopResult stop(std::uint32_t pid) { return stop_orphan_core(processes, files, expected, entries, pid, run); }

  fakes::FakeClock clock;
  FakeProcesses processes;
  FakeFiles files;
  // The digest a core must have; empty means that this build may run no core.
  std::string expected = kAbc;
  // A snapshot: a process that ends later stays in it, as it would in a list taken from the system
  // a moment ago.
  std::vector<ProcessEntry> entries;
  std::uint32_t service_pid = 0;
  // Empty stands for a service that is not running, and then no core counts as held.
  std::optional<ServiceRun> run;
};

TEST(HeldByRun, OnlyAChildOfTheServicesCurrentProcessCreatedAfterIt) {
  struct Case {
    const char* what;
    ProcessEntry entry;
    std::uint64_t start;
    std::optional<ServiceRun> run;
    bool held;
  };
  // The parent pid alone proves nothing, as pids are reused. A child of pid 4 created one tick
  // before the service belonged to an earlier process 4, while one created in the same tick counts
  // as held.
  const Case cases[] = {
      {"started by the current run", {8, 4}, kServiceStart + 1, ServiceRun{4, kServiceStart}, true},
      {"started in the same tick", {8, 4}, kServiceStart, ServiceRun{4, kServiceStart}, true},
      {"the parent's id now names the service, but the child is older", {8, 4}, kServiceStart - 1,
       ServiceRun{4, kServiceStart}, false},
      {"another parent", {8, 12}, kServiceStart + 1, ServiceRun{4, kServiceStart}, false},
      {"the service does not run", {8, 4}, kServiceStart + 1, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(held_by_run(c.entry, c.start, c.run), c.held);
  }
}

TEST(FindCores, ListsTheProcessesThatRunThisBuildsCoreAndWhichTheServiceHolds) {
  World w;
  const auto held = w.add(kServiceStart + 10, kCore, w.service_pid);
  const auto older = w.add(kServiceStart - 10, kCore, w.service_pid);  // a child of a reused id
  const auto orphan = w.add(kServiceStart + 20, kCore, 999);
  // A child of the service, yet not listed: what decides is the bytes of the executable, not the
  // parent.
  w.add(kServiceStart + 30, kOther, w.service_pid);
  const auto unreadable = w.add(kServiceStart + 40, kCore, 0);
  // A process whose path cannot be read, and below it one that cannot be opened, are passed over
  // without spoiling the rest of the scan.
  w.processes.fail(FakeProcesses::Op::image_path, unreadable, fakes::general_failure());
  const auto denied = w.add(kServiceStart + 50, kCore, 0);
  w.processes.deny_open(denied, os::ProcessAccess::query_limited);
  w.entries.push_back({0, 0});                // the idle process
  w.entries.push_back({4000, 0});             // gone since the list was taken

  const auto cores = w.cores();
  // Nine entries are in the list, the service's own among them, and three are proved to be cores.
  // They come in the order of the list, which the indexes below rely on.
  ASSERT_EQ(cores.size(), 3u);
  EXPECT_EQ(cores[0].pid, held);
  EXPECT_TRUE(cores[0].held_by_service);
  EXPECT_EQ(cores[0].start_time, kServiceStart + 10);
  EXPECT_EQ(cores[0].image_path, kCore);
  EXPECT_EQ(cores[1].pid, older);
  EXPECT_FALSE(cores[1].held_by_service);
  EXPECT_EQ(cores[2].pid, orphan);
  EXPECT_FALSE(cores[2].held_by_service);
  // Counts the handles of the processes that were passed over as well as those of the three found.
  EXPECT_EQ(w.processes.open_handles(), 0u);
}

TEST(FindCores, FindsNoneWhereNoneCanBeProved) {
  struct Case {
    const char* what;
    std::function<void(World&, std::uint32_t)> setup;
  };
  // Each case spoils one thing about a process that would otherwise be listed as a core.
  const Case cases[] = {
      {"this build may run no core", [](World& w, std::uint32_t) { w.expected.clear(); }},
      {"the file at its path has other bytes", [](World& w, std::uint32_t) { w.files.add_file(kCore, "abd"); }},
      {"the file cannot be read", [](World& w, std::uint32_t) { w.files.erase(kCore); }},
      {"the file is larger than a core may be",
       [](World& w, std::uint32_t) { w.files.report_size(kCore, launcher::kMaxCoreFileSize + 1); }},
      {"the process runs another file than its path names now",
       [](World& w, std::uint32_t pid) {
         // In the end the path leads to a file with the right digest, but the process was started
         // from the one now called old.exe. Hashing the path alone would take it for a core.
         w.files.add_file(kCore, "victim");
         w.processes.replace_pid(pid, kServiceStart + 1, kCore);  // started from the victim's file
         ASSERT_TRUE(w.files.rename_replace(kCore, R"(C:\Velaxis\old.exe)"));
         w.files.add_file(kCore, "abc");
       }},
      {"its creation time cannot be read",
       [](World& w, std::uint32_t pid) {
         w.processes.fail(FakeProcesses::Op::creation_time, pid, fakes::general_failure());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    const auto pid = w.add(kServiceStart + 1, kCore, 0);
    // Runs after the process was added, so each change happens to a core that is already running.
    c.setup(w, pid);
    EXPECT_TRUE(w.cores().empty());
  }
}

// Wine never tells which file a process runs: there the file at its image path stands for it.
TEST(FindCores, TakesTheFileAtTheImagePathWhereTheSystemCannotTellWhichFileRuns) {
  World w;
  const auto pid = w.add(kServiceStart + 1, kCore, 0);
  // Only the question of which file runs fails here. A known identity that differs from the file
  // at the path is refused instead, as the renaming cases show.
  w.processes.fail(FakeProcesses::Op::image_identity, pid, fakes::general_failure());
  ASSERT_EQ(w.cores().size(), 1u);
  EXPECT_EQ(w.stop(pid).outcome, CoreStopOutcome::ended);
  EXPECT_FALSE(w.processes.is_running(pid));
}

TEST(FindCores, ReadsEachExecutableOnce) {
  const auto opens = [](int copies) {
    World w;
    for (int i = 0; i < copies; ++i) w.add(kServiceStart + 1, kCore, 0);
    for (int i = 0; i < copies; ++i) w.add(kServiceStart + 1, kOther, 0);
    EXPECT_EQ(w.cores().size(), static_cast<std::size_t>(copies));
    return w.files.calls(FakeFiles::Op::open_read);
  };
  // Comparing two runs leaves the number of opens per file free and demands only that it does not
  // grow with the number of processes.
  EXPECT_EQ(opens(5), opens(1));
}

TEST(StopOrphanCore, EndsAnOrphanCore) {
  World w;
  const auto pid = w.add(kServiceStart + 1, kCore, 999);
  const auto r = w.stop(pid);
  EXPECT_EQ(r.outcome, CoreStopOutcome::ended);
  // The outer parentheses belong to the raw string's delimiters, so its text is a space and then
  // the path in one pair of parentheses.
  EXPECT_EQ(r.sentence, "ended the orphan core, process " + std::to_string(pid) + R"( (C:\Velaxis\core.exe))");
  EXPECT_FALSE(w.processes.is_running(pid));
  EXPECT_EQ(w.processes.open_handles(), 0u);
}

TEST(StopOrphanCore, EndsTheServicesCoresOnceTheServiceIsStopped) {
  World w;
  const auto pid = w.add(kServiceStart + 1, kCore, w.service_pid);
  // The core's parent pid still matches the service; only the missing run turns the core into an
  // orphan.
  w.run.reset();
  EXPECT_EQ(w.stop(pid).outcome, CoreStopOutcome::ended);
  EXPECT_FALSE(w.processes.is_running(pid));
}

TEST(StopOrphanCore, LeavesAloneWhatIsNoOrphanCoreAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<std::uint32_t(World&)> setup;  // the pid to stop
    CoreStopOutcome outcome;
    std::string sentence;  // with {} for the pid
  };
  // The setup returns the pid to stop, and its number replaces the braces in the sentence. Where
  // find_cores would silently leave a process out, stop_orphan_core must give a reason.
  const Case cases[] = {
      {"the core the service's current run holds",
       [](World& w) { return w.add(kServiceStart + 1, kCore, w.service_pid); }, CoreStopOutcome::held,
       "process {} is the core the service's current run holds (service pid 4); it is not an orphan, and is left "
       "alone"},
      {"another program", [](World& w) { return w.add(kServiceStart + 1, kOther, 0); }, CoreStopOutcome::not_a_core,
       R"(process {} runs C:\Windows\notepad.exe, which is not a core of this build; it is left alone)"},
      {"the service itself", [](World& w) { return w.service_pid; }, CoreStopOutcome::not_a_core,
       R"(process {} runs C:\Program Files\Velaxis Helper\velaxis-helper.exe, which is not a core of this build; it )"
       "is left alone"},
      {"a pid that is not in the list", [](World&) { return std::uint32_t{4000}; }, CoreStopOutcome::not_running,
       "no process {} runs"},
      {"pid 0", [](World&) { return std::uint32_t{0}; }, CoreStopOutcome::not_running, "no process {} runs"},
      {"gone since the list was taken",
       [](World& w) {
         const auto pid = w.add(kServiceStart + 1, kCore, 0);
         // The entry stays in the list, so the end shows only when the process itself is looked
         // up.
         w.processes.forget_pid(pid);
         return pid;
       },
       CoreStopOutcome::not_running, "no process {} runs"},
      {"this build may run no core",
       [](World& w) {
         w.expected.clear();
         return w.add(kServiceStart + 1, kCore, 0);
       },
       CoreStopOutcome::not_a_core,
       "this build may run no core (its core digest is empty), so process {} is none of its cores; it is left alone"},
      {"no right to end it",
       [](World& w) {
         const auto pid = w.add(kServiceStart + 1, kCore, 0);
         // Only the right to terminate is denied, so the process can still be examined and is
         // recognised as a core before the refusal.
         w.processes.deny_open(pid, os::ProcessAccess::terminate);
         return pid;
       },
       CoreStopOutcome::unverifiable,
       "process {} cannot be opened to end it (" + fakes::access_denied().message + "); it is left alone"},
      {"its executable cannot be read",
       [](World& w) {
         const auto pid = w.add(kServiceStart + 1, kCore, 0);
         w.files.fail(FakeFiles::Op::open_read, kCore, fakes::access_denied());
         return pid;
       },
       CoreStopOutcome::unverifiable,
       R"(the executable of process {}, C:\Velaxis\core.exe, cannot be read ()" + fakes::access_denied().message +
           "); it is left alone"},
      {"it runs another file than its path names now: renamed, and the genuine core put in its place",
       [](World& w) {
         w.files.add_file(kCore, "victim");
         const auto pid = w.add(kServiceStart + 1, kCore, 0);
         // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
         // must return the pid.
         EXPECT_TRUE(w.files.rename_replace(kCore, R"(C:\Velaxis\old.exe)"));
         w.files.add_file(kCore, "abc");
         return pid;
       },
       CoreStopOutcome::unverifiable,
       R"(process {} runs another file than the one C:\Velaxis\core.exe names now; it is left alone)"},
      {"its creation time cannot be read again after the hash",
       [](World& w) {
         const auto pid = w.add(kServiceStart + 1, kCore, 0);
         // The first reading succeeds and the second, after the hash, fails. The 2 depends on how
         // often the code reads the time, so a further reading before the hash would shift the
         // failure.
         w.processes.fail_nth(FakeProcesses::Op::creation_time, 2, fakes::general_failure());
         return pid;
       },
       CoreStopOutcome::not_running, "process {} is no longer running"},
      {"its end is refused",
       [](World& w) {
         const auto pid = w.add(kServiceStart + 1, kCore, 0);
         w.processes.fail(FakeProcesses::Op::terminate, pid, fakes::general_failure());
         return pid;
       },
       CoreStopOutcome::not_ended, "process {} could not be ended (" + fakes::general_failure().message + ")"},
      {"told to end, but it stays",
       [](World& w) {
         const auto pid = w.add(kServiceStart + 1, kCore, 0);
         // The request to end is accepted but has no effect, unlike the case above, where the
         // request itself fails.
         w.processes.never_exits(pid);
         return pid;
       },
       CoreStopOutcome::not_ended, "process {} was told to end but had not ended after 5 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    const auto pid = c.setup(w);
    const auto r = w.stop(pid);
    std::string sentence = c.sentence;
    // Replaces the first pair of braces only, so each sentence must hold exactly one; without any,
    // replace() would throw for a position past the end.
    sentence.replace(sentence.find("{}"), 2, std::to_string(pid));
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.sentence, sentence);
    // Pid 0 and the not_running cases have no process that could be required to live on; in all
    // the others it must still run.
    if (pid != 0 && c.outcome != CoreStopOutcome::not_running) {
      EXPECT_TRUE(w.processes.is_running(pid));
    }
    EXPECT_EQ(w.processes.open_handles(), 0u);
  }
}

}  // namespace
}  // namespace velaxis::ctl
