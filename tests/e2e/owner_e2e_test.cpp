// The owner protocol against the real service under Wine's SCM, with GUI simulators as the GUI
// instances (real processes, so their pids and creation times are real) and the real test core
// as the core.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "e2e/service_harness.h"
#include "json/value.h"
#include "os/utf8.h"
#include "support/json_object.h"
#include "support/scratch_dir.h"
#include "support/win32/gui_stand_in.h"
#include "support/wine_path.h"
#include "test_core_path.h"
#include "win32/os/folder_dacl.h"

namespace {

using namespace velaxis::e2e;
using velaxis::test::GuiStandIn;
using velaxis::test::kTestCorePath;
using velaxis::test::member;
using velaxis::test::member_text;
namespace json = velaxis::json;

const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

std::string gui_sim_exe() { return velaxis::test::wine_path(VELAXIS_GUI_SIM_EXE); }

bool has(const std::string& text, std::string_view fragment) { return text.find(fragment) != std::string::npos; }

// What an answer decided: its status and, after a blank, its reason ("null" for a null reason,
// nothing when it has none).
std::string verdict(const std::string& answer) {
  return member_text(answer, "status") + " " + member_text(answer, "reason");
}

// A started core's identity as the simulator takes it: <pid> <startTime> "<canonicalPath>".
std::string core_words(const std::string& started) {
  return member_text(started, "core.pid") + " " + member_text(started, "core.startTime") + " \"" +
         member_text(started, "core.canonicalPath") + "\"";
}

// One GUI simulator, driven over its standard input and output.
class GuiSim : public GuiStandIn {
 public:
  GuiSim() : GuiStandIn(gui_sim_exe()) { EXPECT_TRUE(started()); }

  std::string owner_start(int generation, const std::string& session, const std::string& stale = {}) {
    return ask("owner-start " + std::to_string(generation) + " " + session + " \"" + std::string(kTestCorePath) + "\" run" +
               (stale.empty() ? "" : " " + stale));
  }
};

bool process_running(const std::string& pid, const std::string& start_time) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, std::stoul(pid));
  if (!h) return false;
  FILETIME created{}, exited{}, kernel{}, user{};
  bool same = ::GetProcessTimes(h, &created, &exited, &kernel, &user) &&
              ((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime) ==
                  std::stoull(start_time);
  const bool running = same && ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return running;
}

// A process that is gone within `bound` (Wine keeps an exited pid openable for a while).
bool ends_within(const std::string& pid, const std::string& start_time, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (process_running(pid, start_time)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Ends a process the test left running.
void end_process(const std::string& pid) {
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(pid));
  if (!h) return;
  ::TerminateProcess(h, 1);
  ::WaitForSingleObject(h, 20000);
  ::CloseHandle(h);
}

class OwnerE2E : public RunningServiceE2E {
 protected:
  static std::string post(const std::string& target, const std::string& body = {}) {
    auto reply = velaxis::test::http_post(kPort, target, body);
    return reply ? reply->body : "<no reply>";
  }
  static std::string v1_start() { return post("/start", R"({"path":")" + json_text(kTestCorePath) + R"(","arg":"run"})"); }

  // `gui` starts a core, and the service restarts under it: the core is then a stale core of
  // an earlier run, which the new run must reclaim. Returns the first answer; `gui` knows the
  // new epoch. Call it under ASSERT_NO_FATAL_FAILURE.
  void leave_a_stale_core(GuiSim& gui, std::string& first) {
    ASSERT_TRUE(has(gui.ask("ping"), "epoch "));
    first = gui.owner_start(1, "s");
    ASSERT_EQ(member(first, "idempotent"), json::Value(false)) << first;
    ASSERT_NO_FATAL_FAILURE(restart_service());
    ASSERT_TRUE(process_running(member_text(first, "core.pid"), member_text(first, "core.startTime")));
    ASSERT_TRUE(has(gui.ask("ping"), "epoch "));
  }
};

TEST_F(OwnerE2E, OwnerIsBusyForOthersIdempotentForItselfAndTakenOverOnceItExits) {
  GuiSim a, b;
  ASSERT_TRUE(has(a.ask("ping"), "epoch "));
  ASSERT_TRUE(has(b.ask("ping"), "epoch "));

  const auto first = a.owner_start(1, "session-a");
  ASSERT_EQ(member(first, "idempotent"), json::Value(false)) << first;
  const auto core_pid = member_text(first, "core.pid");
  const auto core_start = member_text(first, "core.startTime");
  EXPECT_TRUE(process_running(core_pid, core_start));

  const auto again = a.owner_start(1, "session-a");
  EXPECT_EQ(member(again, "idempotent"), json::Value(true)) << again;
  EXPECT_EQ(core_words(again), core_words(first)) << "the stored identity: pid, startTime and canonicalPath";
  EXPECT_FALSE(member_text(again, "core.canonicalPath").empty()) << again;
  EXPECT_EQ(member(a.owner_start(1, "session-x"), "reason"), json::Value("sameGenerationDifferentSession"));
  EXPECT_EQ(member(b.owner_start(1, "session-b"), "status"), json::Value("busy"));
  EXPECT_EQ(v1_start(),
            "helper: core slot is owned by another instance (W4-B owner protocol); refusing v1 request");

  const auto a_identity = a.ask("identity");
  a.kill();
  // The service reads an exited process's exit code, so A is gone as soon as it has exited.
  const auto taken = b.owner_start(1, "session-b");
  ASSERT_EQ(member(taken, "idempotent"), json::Value(false)) << taken;
  EXPECT_TRUE(ends_within(core_pid, core_start, 5s)) << "A's core was not terminated";

  // A's old generation is done with: a request in A's name is refused before the slot, which
  // stays B's.
  GuiSim late;
  ASSERT_TRUE(has(late.ask("ping"), "epoch "));
  ASSERT_EQ(late.ask("as " + a_identity.substr(4, a_identity.find(' ', 4) - 4) + " " +
                     a_identity.substr(a_identity.rfind(' ') + 1)),
            "ok");
  EXPECT_EQ(verdict(late.owner_start(1, "session-a")), "failedSlotOccupied requesterNotAlive");
  const auto still_b = b.owner_start(1, "session-b");
  EXPECT_EQ(member(still_b, "idempotent"), json::Value(true)) << still_b;
  EXPECT_EQ(core_words(still_b), core_words(taken));
  EXPECT_EQ(member(b.ask("owner-stop 1 session-b"), "status"), json::Value("stopped"));
}

TEST_F(OwnerE2E, RefusesARequesterThatIsNotAliveAndAStaleCoreThatIsNotOurs) {
  GuiSim a, other;
  ASSERT_TRUE(has(a.ask("ping"), "epoch "));
  const auto identity = a.ask("identity");
  const auto pid = identity.substr(4, identity.find(' ', 4) - 4);
  a.ask("as " + pid + " 1");
  EXPECT_EQ(verdict(a.owner_start(1, "s")), "failedSlotEmpty requesterNotAlive");

  // Another running program named as the stale core: refused, and left running.
  const auto other_identity = other.ask("identity");
  const auto other_pid = other_identity.substr(4, other_identity.find(' ', 4) - 4);
  const auto other_start = other_identity.substr(other_identity.rfind(' ') + 1);
  GuiSim b;
  ASSERT_TRUE(has(b.ask("ping"), "epoch "));
  const auto refused = b.owner_start(1, "s", other_pid + " " + other_start + " \"" + gui_sim_exe() + "\"");
  EXPECT_EQ(verdict(refused), "failedSlotOccupied notOurCore") << refused;
  EXPECT_TRUE(process_running(other_pid, other_start));
}

// The genuine core in a folder anyone may write: "coreFolderUnsafe" with the sentence, before the
// slot is looked at; the same GUI then starts the core from the build tree.
TEST_F(OwnerE2E, TheGenuineCoreInAFolderEveryoneMayWriteIsRefused) {
  velaxis::test::ScratchDir dir;
  ASSERT_TRUE(::CreateDirectoryW(dir.wide("open").c_str(), nullptr));
  ASSERT_TRUE(::CopyFileW(velaxis::os::utf8_to_wide(kTestCorePath).value().c_str(), dir.wide("open\\core.exe").c_str(),
                          FALSE));
  ASSERT_EQ(velaxis::test::set_folder_dacl(dir.wide("open"), velaxis::test::kEveryoneMayWrite), 0u);
  GuiSim a;
  ASSERT_TRUE(has(a.ask("ping"), "epoch "));
  const auto refused = a.ask("owner-start 1 s \"" + dir.path("open\\core.exe") + "\" run");
  const auto error = member_text(refused, "error");
  EXPECT_TRUE(error.starts_with(R"(helper: refusing to run the core: the folder ")")) << refused;
  EXPECT_TRUE(has(error, R"(\open" may be changed by S-1-1-0;)")) << refused;
  EXPECT_EQ(verdict(refused), "failedSlotEmpty coreFolderUnsafe") << refused;
  const auto started = a.owner_start(2, "s");
  EXPECT_EQ(member(started, "idempotent"), json::Value(false)) << started;
  EXPECT_EQ(member(a.ask("owner-stop 2 s"), "status"), json::Value("stopped"));
}

TEST_F(OwnerE2E, ALowerGenerationIsStaleAndAHigherOneReplacesTheOwnersOwnCore) {
  GuiSim a;
  ASSERT_TRUE(has(a.ask("ping"), "epoch "));
  const auto first = a.owner_start(3, "s");
  ASSERT_EQ(member(first, "idempotent"), json::Value(false)) << first;

  EXPECT_EQ(verdict(a.owner_start(2, "s")), "staleRejected null");
  const auto higher = a.owner_start(4, "s");
  ASSERT_EQ(member(higher, "idempotent"), json::Value(false)) << higher;
  EXPECT_NE(member_text(higher, "core.pid"), member_text(first, "core.pid"));
  EXPECT_TRUE(ends_within(member_text(first, "core.pid"), member_text(first, "core.startTime"), 5s))
      << "the superseded core was not terminated";
  // The generation it has surpassed stays refused, even though it once owned the slot with it.
  EXPECT_EQ(verdict(a.owner_start(3, "s")), "staleRejected null");
  EXPECT_TRUE(process_running(member_text(higher, "core.pid"), member_text(higher, "core.startTime")));
  EXPECT_EQ(member(a.ask("owner-stop 4 s"), "status"), json::Value("stopped"));
}

TEST_F(OwnerE2E, ASecondGuiIsBusyWhateverItsSessionAndGeneration) {
  GuiSim a, b;
  ASSERT_TRUE(has(a.ask("ping"), "epoch "));
  ASSERT_TRUE(has(b.ask("ping"), "epoch "));
  const auto first = a.owner_start(2, "session-a");
  ASSERT_EQ(member(first, "idempotent"), json::Value(false)) << first;

  const struct {
    int generation;
    const char* session;
  } asks[] = {{2, "session-a"}, {2, "session-b"}, {3, "session-b"}, {9, "session-a"}};
  for (const auto& ask : asks) {
    const auto answer = b.owner_start(ask.generation, ask.session);
    EXPECT_EQ(member(answer, "status"), json::Value("busy")) << ask.generation << " " << ask.session << ": " << answer;
  }
  const auto still = a.owner_start(2, "session-a");
  EXPECT_EQ(member(still, "idempotent"), json::Value(true)) << still;
  EXPECT_EQ(member_text(still, "core.pid"), member_text(first, "core.pid"));
  EXPECT_EQ(member(a.ask("owner-stop 2 session-a"), "status"), json::Value("stopped"));
}

TEST_F(OwnerE2E, VersionOneIsAllowedOnceTheOwnerExits) {
  GuiSim a;
  ASSERT_TRUE(has(a.ask("ping"), "epoch "));
  const auto first = a.owner_start(1, "s");
  ASSERT_EQ(member(first, "idempotent"), json::Value(false)) << first;
  ASSERT_EQ(v1_start(),
            "helper: core slot is owned by another instance (W4-B owner protocol); refusing v1 request");

  a.kill();
  // A successful version-1 start answers an empty body; the owner is gone as soon as it has
  // exited.
  ASSERT_EQ(v1_start(), "");
  EXPECT_TRUE(ends_within(member_text(first, "core.pid"), member_text(first, "core.startTime"), 5s))
      << "the gone owner's core was not stopped";
  EXPECT_EQ(post("/stop"), "");
}

// A reclaim terminates only a process whose running file is proved to be the file at its path.
// Wine cannot tell which file a process runs (it reports the name the image had at its start), so
// here even the service's own stale core is left running as unverifiable; where the platform can
// tell, it is reclaimed (the native and fake tests show that).
TEST_F(OwnerE2E, AStaleCoreFromBeforeARestartThatCannotBeProvedIsLeftByOwnerStop) {
  GuiSim a;
  std::string first;
  ASSERT_NO_FATAL_FAILURE(leave_a_stale_core(a, first));
  const auto answer = a.ask("owner-stop 1 s " + core_words(first));
  EXPECT_EQ(verdict(answer), "failed unverifiable") << answer;
  EXPECT_TRUE(process_running(member_text(first, "core.pid"), member_text(first, "core.startTime")));
  end_process(member_text(first, "core.pid"));
}

// The attack on a reclaim: a user's own program runs as victim.exe in a folder the user may
// write; the user renames the running file and copies the genuine core to its name. The file at
// the path is then the core, but the process is not: it must be left running.
TEST_F(OwnerE2E, AProcessWhoseFileWasRenamedAndReplacedByTheCoreIsNotReclaimed) {
  velaxis::test::ScratchDir dir;
  ASSERT_TRUE(::CopyFileW(velaxis::os::utf8_to_wide(gui_sim_exe()).value().c_str(), dir.wide("victim.exe").c_str(),
                          FALSE));
  GuiStandIn victim(dir.path("victim.exe"));
  ASSERT_TRUE(victim.started());
  const auto pid = std::to_string(victim.pid()), start = std::to_string(victim.start_time());
  const auto named = pid + " " + start + " \"" + dir.path("victim.exe") + "\"";
  GuiSim a;
  ASSERT_TRUE(has(a.ask("ping"), "epoch "));
  const auto before = a.ask("owner-stop 1 s " + named);
  EXPECT_EQ(verdict(before), "failed notOurCore") << before;

  ASSERT_TRUE(::MoveFileExW(dir.wide("victim.exe").c_str(), dir.wide("renamed.exe").c_str(), 0));
  ASSERT_TRUE(::CopyFileW(velaxis::os::utf8_to_wide(kTestCorePath).value().c_str(), dir.wide("victim.exe").c_str(),
                          FALSE));
  const auto after = a.ask("owner-stop 1 s " + named);
  EXPECT_EQ(verdict(after), "failed unverifiable") << after;
  EXPECT_TRUE(process_running(pid, start)) << "the victim was ended";
}

// As for owner-stop: the stale core cannot be proved ours under Wine, so nothing is started
// beside it.
TEST_F(OwnerE2E, AStaleCoreFromBeforeARestartThatCannotBeProvedBlocksOwnerStart) {
  GuiSim a;
  std::string first;
  ASSERT_NO_FATAL_FAILURE(leave_a_stale_core(a, first));
  const auto answer = a.owner_start(1, "s", core_words(first));
  EXPECT_EQ(verdict(answer), "failedSlotOccupied unverifiable") << answer;
  EXPECT_TRUE(process_running(member_text(first, "core.pid"), member_text(first, "core.startTime")));
  end_process(member_text(first, "core.pid"));
}

}  // namespace
