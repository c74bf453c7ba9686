#include "hub/procedures/v1_start_stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_security_source.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_threads.h"
#include "launcher/core_folder_rule.h"
#include "launcher/file_digest.h"
#include "log/channel.h"
#include "log/file.h"
#include "support/bounded_wait.h"

namespace velaxis::hub {
namespace {

using namespace std::chrono_literals;
using fakes::FakeProcesses;

constexpr char kCore[] = R"(C:\Velaxis\core.exe)";
constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::uint64_t kGuiStart = 133'400'000'000'000'000ULL;

std::string refusal(std::string_view actual) {
  return "The SHA256 hash of the program requesting execution is: " + std::string(actual) +
         ". The helper program only allows execution of applications with the SHA256 hash: " + kAbc + ".";
}

// The service's pieces with fakes beneath. Member order matters: the core mirrors (`threads`)
// end before the log channel goes, and the channel's own worker (`log_threads`) after it.
class V1 : public ::testing::Test {
 protected:
  V1() {
    processes.set_clock(&clock);
    files.use_security(security);
    files.add_file(kCore, "abc");
  }
  ~V1() override {
    // The cores' stderr ends as their processes would end it, so that every mirror finishes.
    for (const auto& c : processes.creations()) processes.stderr_pipe(c.pid)->close_write();
    threads.join_all();
  }

  std::string start(std::string path = kCore, std::string arg = "run") {
    return handle_v1_start(deps, StartParams{std::move(path), std::move(arg)});
  }
  std::string stop() { return handle_v1_stop(deps); }

  std::uint32_t slot_pid() {
    auto locked = slot.lock_slot();
    return locked.child() ? processes.process_id(locked.child()->process).value() : 0;
  }
  std::vector<std::string> logged() { return log.recent_lines_snapshot(); }

  // An owner-start's result, made through the slot's own interface: a core with an owner record.
  std::uint32_t own_slot(std::uint32_t gui_pid) {
    EXPECT_EQ(start(), "");
    auto locked = slot.lock_slot();
    const auto core_pid = processes.process_id(locked.child()->process).value();
    locked.owner() = slot::SlotOwner{"session-0123456789", {core_pid, 0, kCore}, gui_pid, kGuiStart, 3};
    return core_pid;
  }

  fakes::FakeSecuritySource security;  // what held folders answer; outlives the files
  fakes::FakeFiles files;
  fakes::FakeClock clock;
  FakeProcesses processes;
  fakes::FakeThreads log_threads;
  log::LogFile file{files, clock, std::nullopt};
  log::LogChannel log{file, log_threads};
  fakes::FakeThreads threads;
  launcher::CoreVerifier verifier{kAbc, files, threads, clock, launcher::CoreFolders{security, launcher::TrustedAccounts("S-1-5-18", false)}};
  slot::CoreSlot slot{processes, clock};
  V1Deps deps{slot, files, processes, threads, clock, verifier, log};
};

TEST_F(V1, StartRunsTheHeldFileWithTheRequestsPathTextAndMirrorsItsStderr) {
  EXPECT_EQ(start(kCore, "a b"), "");
  const auto creations = processes.creations();
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_EQ(creations[0].application, std::string(R"(\\?\)") + kCore);  // the held handle's final path
  EXPECT_EQ(creations[0].command_line, R"("C:\Velaxis\core.exe" "a b")");
  {
    auto locked = slot.lock_slot();
    EXPECT_EQ(slot::snapshot_slot(locked), slot::SlotSnapshot(slot::SlotOwnerlessChild{creations[0].pid}));
    EXPECT_FALSE(locked.owner());
  }
  // The hold and the hash run on a thread of their own, bounded by kV1HashBudget and ended by a stop.
  EXPECT_EQ(threads.names(), (std::vector<std::string>{"w4b-hash", "core-stderr-mirror"}));

  auto pipe = processes.stderr_pipe(creations[0].pid);
  pipe->write("[ipc-out] hello\r\n");
  pipe->close_write();
  pipe->wait_reader_closed();
  EXPECT_EQ(logged(), std::vector<std::string>{"[ipc-out] hello\n"});
}

// The genuine core in a folder another account owns would load that account's DLLs as
// LocalSystem: the reply is the sentence naming the folder, the running core stays.
TEST_F(V1, AGenuineCoreInAFolderOfAUsersIsRefusedWithTheFolder) {
  ASSERT_EQ(start(), "");
  const auto running = slot_pid();
  files.add_file(R"(C:\Users\u\core.exe)", "abc");
  security.set(R"(C:\Users\u)", fakes::FakeSecuritySource::owned_by("S-1-5-21-1-2-3-1001"));
  const auto sentence = launcher::folder_refusal(
      R"(C:\Users\u)", launcher::FolderFault{launcher::FolderFault::Kind::foreign_owner, "S-1-5-21-1-2-3-1001"});
  EXPECT_EQ(start(R"(C:\Users\u\core.exe)"), sentence);
  EXPECT_EQ(slot_pid(), running);
  EXPECT_TRUE(processes.is_running(running));
  EXPECT_EQ(processes.creations().size(), 1u);
  EXPECT_EQ(logged().back(), "[ipc-out] [v1-start] " + sentence + "\n");
}

TEST_F(V1, RefusalsLeaveTheRunningCoreAlone) {
  ASSERT_EQ(start(), "");
  const auto running = slot_pid();
  files.add_file(R"(C:\Velaxis\other.exe)", "abd");
  const auto other_digest = launcher::sha256_file(files, R"(C:\Velaxis\other.exe)").value();
  auto writer = files.open_append(R"(C:\Velaxis\written.exe)", os::Share::read | os::Share::write | os::Share::del);
  ASSERT_TRUE(writer);
  // A mapped drive whose file lives on a server: the genuine bytes, yet refused.
  files.add_file(R"(Z:\core.exe)", "abc");
  files.set_final_path(R"(Z:\core.exe)", R"(\\?\UNC\server\share\core.exe)");

  struct Case {
    const char* what;
    std::string path;
    std::string reply;
  };
  const Case cases[] = {
      {"digest differs", R"(C:\Velaxis\other.exe)", refusal(other_digest)},
      {"no such file", R"(C:\Velaxis\missing.exe)", refusal("")},
      {"held open for writing by someone else", R"(C:\Velaxis\written.exe)", refusal("")},
      {"a NUL in the path", std::string(kCore) + std::string(1, '\0') + "x", refusal("")},
      {"on a network share", R"(Z:\core.exe)", refusal("")},
      {"a pipe", R"(\\.\pipe\attack)", refusal("")},
      {"a server", R"(\\host\share\core.exe)", refusal("")},
      {"a device name", R"(C:\Velaxis\COM1.exe)", refusal("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The forms that no check lets through are refused before anything opens them.
    if (c.path.starts_with(R"(\\)") || c.path.find("COM1") != std::string::npos) files.add_file(c.path, "abc");
    const auto opens = files.opened().size();
    EXPECT_EQ(start(c.path), c.reply);
    if (c.path.starts_with(R"(\\)") || c.path.find("COM1") != std::string::npos) EXPECT_EQ(files.opened().size(), opens);
    EXPECT_EQ(slot_pid(), running);
    EXPECT_TRUE(processes.is_running(running));
  }
  EXPECT_EQ(processes.creations().size(), 1u);
  EXPECT_TRUE(logged().empty());
}

TEST_F(V1, NobodyCanWriteDeleteOrRenameTheFileWhileAStartHoldsIt) {
  auto gate = files.block_reads(kCore);
  auto started = std::async(std::launch::async, [&] { return start(); });
  gate->wait_for_arrivals(1);  // the hash is reading the held file

  EXPECT_FALSE(files.open_append(kCore, os::Share::read | os::Share::write | os::Share::del));
  EXPECT_EQ(files.remove(kCore).error(), fakes::sharing_violation());
  EXPECT_EQ(files.rename_replace(kCore, R"(C:\Velaxis\moved.exe)").error(), fakes::sharing_violation());
  files.add_file(R"(C:\Velaxis\evil.exe)", "evil");
  EXPECT_FALSE(files.rename_replace(R"(C:\Velaxis\evil.exe)", kCore));
  // Reading stays possible, as the hash itself needs.
  EXPECT_TRUE(files.open_read(kCore, os::Share::read));

  gate->open();
  EXPECT_EQ(test::get_within(started, "the start's answer"), "");
  EXPECT_EQ(files.content(kCore), "abc");
  // Let go once the process exists. N.B. The hash thread drops its share of the hold when it
  // ends, a moment after the answer (later still at its lowered priority): the test waits for
  // every thread, the core's mirror too, before it looks.
  for (const auto& c : processes.creations()) processes.stderr_pipe(c.pid)->close_write();
  threads.join_all();
  EXPECT_TRUE(files.remove(kCore));
}

// A request that has not acted when the service begins to stop ends without acting, whether it
// was still hashing (a file that reads without end), still waiting for the slot, or not begun.
TEST_F(V1, AStopEndsRequestsThatHaveNotActed) {
  sync::OneShot<> not_yet;
  deps.stopping = &not_yet;
  ASSERT_EQ(start(), "");
  const auto running = slot_pid();

  const struct {
    const char* what;
    bool stop_request;  // /stop, else /start
    bool hash_stalls;
    bool slot_held;
  } cases[] = {
      {"/start hashing a file whose reads stall", false, true, false},
      {"/start waiting for the slot", false, false, true},
      {"/stop waiting for the slot", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sync::OneShot<> given;
    deps.stopping = &given;
    auto gate = c.hash_stalls ? files.block_reads(kCore) : nullptr;
    std::optional<slot::LockedSlot> held;
    if (c.slot_held) held.emplace(slot.lock_slot());
    auto answered = std::async(std::launch::async, [&] { return c.stop_request ? stop() : start(); });
    if (gate) gate->wait_for_arrivals(1);
    given.set();
    held.reset();
    EXPECT_EQ(test::get_within(answered, "the answer"), kV1StoppingText);
    if (gate) gate->open();
    EXPECT_EQ(slot_pid(), running);
    EXPECT_TRUE(processes.is_running(running));
  }
  // Begun after the stop: nothing either.
  sync::OneShot<> stopping;
  deps.stopping = &stopping;
  stopping.set();
  EXPECT_EQ(start(), kV1StoppingText);
  EXPECT_EQ(stop(), kV1StoppingText);
  EXPECT_TRUE(processes.is_running(running));
  EXPECT_EQ(processes.creations().size(), 1u);
  EXPECT_TRUE(logged().empty());
}

TEST_F(V1, StartTwiceStopsTheFirstCoreBeforeTheSecondStarts) {
  ASSERT_EQ(start(), "");
  const auto first = slot_pid();
  ASSERT_EQ(start(), "");
  const auto second = slot_pid();
  EXPECT_NE(first, second);
  EXPECT_FALSE(processes.is_running(first));
  auto handle = processes.open(first, os::ProcessAccess::query_limited).value();
  EXPECT_EQ(processes.exit_code(handle).value(), 1u);
  EXPECT_TRUE(processes.is_running(second));
  EXPECT_TRUE(logged().empty());
}

TEST_F(V1, StopEndsTheCoreAndAnEmptySlotStopsSilently) {
  EXPECT_EQ(stop(), "");
  ASSERT_EQ(start(), "");
  const auto core = slot_pid();
  EXPECT_EQ(stop(), "");
  EXPECT_FALSE(processes.is_running(core));
  EXPECT_EQ(slot_pid(), 0u);
  EXPECT_EQ(stop(), "");
  EXPECT_TRUE(logged().empty());
}

TEST_F(V1, ALiveOwnersRunningCoreRefusesBothRequests) {
  const auto gui = processes.add_process(kGuiStart, R"(C:\gui.exe)");
  const auto core = own_slot(gui);
  EXPECT_EQ(start(), kV1OwnerRefusal);
  EXPECT_EQ(stop(), kV1OwnerRefusal);
  // The session's first 8 characters only, and no pid: /logs is open to every user.
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "[ipc-out] [w4b] v1 /start refused: slot owned by session session-\n",
                          "[ipc-out] [w4b] v1 /stop refused: slot owned by session session-\n",
                      }));
  EXPECT_TRUE(processes.is_running(core));
  EXPECT_EQ(slot_pid(), core);
  EXPECT_EQ(processes.creations().size(), 1u);
  auto locked = slot.lock_slot();
  EXPECT_TRUE(locked.owner());
}

TEST_F(V1, TheGuardYieldsOnlyToAGoneOwnerOrAnExitedCore) {
  struct Case {
    const char* what;
    std::function<void(FakeProcesses&, std::uint32_t gui, std::uint32_t core)> setup;
    bool refused;
  };
  const Case cases[] = {
      {"owner alive, core running", [](auto&, auto, auto) {}, true},
      {"owner of unknown liveness",
       [](FakeProcesses& p, auto gui, auto) { p.deny_open(gui, os::ProcessAccess::query_limited); }, true},
      {"owner alive, core's exit test fails",
       [](FakeProcesses& p, auto, auto core) { p.fail(FakeProcesses::Op::try_wait, core, fakes::general_failure()); },
       true},
      {"owner gone", [](FakeProcesses& p, auto gui, auto) { p.forget_pid(gui); }, false},
      {"owner's pid reused", [](FakeProcesses& p, auto gui, auto) { p.replace_pid(gui, kGuiStart + 1, "x.exe"); },
       false},
      {"owner alive, core exited", [](FakeProcesses& p, auto, auto core) { p.exit_process(core, 0); }, false},
  };
  for (const auto& c : cases) {
    for (const bool via_start : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (via_start ? " /start" : " /stop"));
      processes.clear_failures();
      const auto gui = processes.add_process(kGuiStart, R"(C:\gui.exe)");
      const auto core = own_slot(gui);
      c.setup(processes, gui, core);
      const auto reply = via_start ? start() : stop();
      processes.clear_failures();
      auto locked = slot.lock_slot();
      if (c.refused) {
        EXPECT_EQ(reply, kV1OwnerRefusal);
        EXPECT_TRUE(locked.owner());
        EXPECT_TRUE(locked.child());
      } else {
        EXPECT_EQ(reply, "");
        EXPECT_FALSE(locked.owner());
        EXPECT_FALSE(processes.is_running(core));
        EXPECT_EQ(locked.child().has_value(), via_start);
      }
      // Each round starts from a slot of its own making.
      slot::clear_slot(locked);
    }
  }
}

TEST_F(V1, ASpawnFailureLogsTheTextThenTheTaggedLineAndEmptiesTheSlot) {
  ASSERT_EQ(start(), "");
  const auto previous = slot_pid();
  const auto missing = os::make_os_error(2, "The system cannot find the file specified.");
  processes.fail_all(FakeProcesses::Op::create, missing);
  EXPECT_EQ(start(), missing.message);
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          missing.message + "\n",
                          "[ipc-out] [v1-start] spawn failed os_code=Some(2) elapsed_ms=0: " + missing.message + "\n",
                      }));
  EXPECT_EQ(slot_pid(), 0u);
  EXPECT_FALSE(processes.is_running(previous));  // stopped before the spawn, not restored
}

TEST_F(V1, AnArgumentWithANulIsRefusedWithoutAnOsCode) {
  EXPECT_EQ(start(kCore, std::string("a\0b", 3)), "nul byte found in provided data");
  EXPECT_EQ(logged().at(1), "[ipc-out] [v1-start] spawn failed os_code=None elapsed_ms=0: nul byte found in provided data\n");
  EXPECT_TRUE(processes.creations().empty());
}

}  // namespace
}  // namespace velaxis::hub
