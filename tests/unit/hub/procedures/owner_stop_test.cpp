/*
 * Sends owner stop requests to a hub built on fake processes and files, and checks the exact
 * answer, the decision record, and what is left of the slot, the ledger and the processes. The
 * first tests fill the slot, through an owner's start or by hand, and vary who asks and how the
 * core ends. The later ones leave the slot empty, so the outcome rests on the core named in the
 * request. Where a test sends further requests, it reads the stop's record first, because a
 * rejected start leaves a record too.
 */
#include "hub/procedures/owner_stop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "launcher/held_executable.h"
#include "launcher/spawn.h"
#include "owner_world.h"

namespace velaxis::hub {
namespace {

using namespace testing;

// `members` must bring its own leading comma, since the epoch always comes first. The comparison
// is on text, so members have to be given in the order the answer writes them, "reason" before
// "status".
std::string answer(std::string_view members) {
  return R"({"helperBootEpoch":)" + std::to_string(kEpoch) + std::string(members) + "}";
}
bool has(const std::string& text, std::string_view fragment) { return text.find(fragment) != std::string::npos; }

class OwnerStop : public OwnerWorld {
 public:
  // A owns a running core with generation 3.
  std::uint32_t owned_by(const Gui& g) {
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(has(start(g, 3), R"("status":"started")"));
    // The start has just created the core, so it is the newest creation; read it before anything
    // else creates a process.
    return processes.creations().back().pid;
  }
};

TEST_F(OwnerStop, TheOwnerStopsItsCoreWhateverItsGeneration) {
  const auto a = gui();
  const auto core = owned_by(a);
  // The core was started with generation 3. Ownership does not depend on the generation, so a stop
  // carrying 7 still ends it.
  EXPECT_EQ(stop(a, 7), answer(R"(,"status":"stopped")"));
  const auto logged = record();
  // Compared whole, to pin the member order, the nulls and the shortened session. The slot is
  // shown as the stop leaves it: "empty", although it held a core when the request came.
  EXPECT_EQ(logged, R"({"decision":"Stop","helperBootEpoch":)" + std::to_string(kEpoch) +
                        R"(,"reason":null,"request":{"generation":7,"ownerPid":)" + std::to_string(a.pid) +
                        R"(,"ownerStartTime":)" + std::to_string(a.start_time) +
                        R"(,"sessionPrefix":"session-"},"route":"owner-stop","slot":{"state":"empty"},"status":"stopped","terminations":{"identityUnavailable":null,"stop":{"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"confirmedExit"}},"takeover":null}})");
  EXPECT_FALSE(processes.is_running(core));
  EXPECT_FALSE(slot_owner());
  // The start left 3 behind and the stop raises both numbers to 7. A start with 7 is therefore
  // stale, and 8 is the first that can succeed.
  EXPECT_EQ(ledger(a), (slot::LedgerEntry{7, 7}));
  EXPECT_TRUE(has(start(a, 7), R"("status":"staleRejected")")) << "the stop retired generation 7";
  take_records();
  EXPECT_TRUE(has(start(a, 8), R"("status":"started")"));
}

TEST_F(OwnerStop, ACoreThatExitedByItselfIsStoppedAtTheFirstTest) {
  const auto a = gui();
  // The process is gone but the slot still holds it, so the answer is "stopped" rather than
  // "notRunning".
  processes.exit_process(owned_by(a), 0);
  EXPECT_EQ(stop(a, 3), answer(R"(,"status":"stopped")"));
  EXPECT_TRUE(has(record(), R"("terminal":{"kind":"confirmedExit"})"));
}

TEST_F(OwnerStop, ACoreThatWillNotDieStaysWithItsOwner) {
  const auto a = gui();
  const auto core = owned_by(a);
  // The kill call is still accepted; only the exit never comes, so the wait uses up its budget and
  // ends in "waitTimeout".
  processes.never_exits(core);
  EXPECT_EQ(stop(a, 3), answer(R"(,"status":"failed")"));
  const auto logged = record();
  EXPECT_TRUE(has(logged, R"("reason":"terminateNotConfirmed")")) << logged;
  EXPECT_TRUE(has(logged, R"("stop":{"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"waitTimeout"}})"))
      << logged;
  // A core not known to be dead keeps its place and its owner in the slot, so it is not lost track
  // of.
  EXPECT_EQ(slot_core_pid(), core);
  EXPECT_EQ(slot_owner()->owner_process.pid, a.pid);
  EXPECT_TRUE(has(start(a, 3), R"("status":"staleRejected")")) << "retired nonetheless";
}

TEST_F(OwnerStop, AnyoneElseIsAMismatchThatOnlyRetiresItsOwnGeneration) {
  const auto a = gui();
  const auto core = owned_by(a);
  const auto b = gui("b");
  auto other_session = stop_params(a, 3);
  other_session.session_id = "another";
  // One request comes from another process, the other from the owner's process under a different
  // session. Both process and session must match for a stop to reach the core.
  for (const auto& params : {stop_params(b, 5), other_session}) {
    EXPECT_EQ(stop(params), answer(R"(,"status":"mismatch")"));
    const auto logged = record();
    EXPECT_TRUE(has(logged, R"("decision":"Mismatch")")) << logged;
    EXPECT_TRUE(has(logged, R"("state":"owned")")) << logged;
    EXPECT_TRUE(processes.is_running(core));
  }
  // The refused stop is entered under the asker, B, with its 5, while the slot's owner stays at 3.
  EXPECT_EQ(ledger(b), (slot::LedgerEntry{5, 5}));
  EXPECT_EQ(slot_owner()->generation, 3u);
}

TEST_F(OwnerStop, AVersionOneCoreIsAMismatch) {
  {
    // The lock is confined to this block because the stop below needs the slot itself.
    auto locked = slot.lock_slot();
    auto held = launcher::hold_executable(files, kCore).value();
    // Only the child is set and no owner, which is how a version-1 core looks to an owner request.
    locked.child() = launcher::spawn_core(processes, held, "v1").value();
  }
  const auto a = gui();
  EXPECT_EQ(stop(a, 1), answer(R"(,"status":"mismatch")"));
  EXPECT_TRUE(has(record(), R"("slot":{"childPid":)"));
  EXPECT_TRUE(processes.is_running(processes.creations()[0].pid));
}

TEST_F(OwnerStop, AnEpochMismatchTouchesNothing) {
  const auto a = gui();
  auto params = stop_params(a, 1);
  // Any epoch other than the current one will do. It is tested before the slot or the ledger is
  // used, hence "notExamined" and a blank ledger entry.
  params.expected_helper_boot_epoch = kEpoch - 4;
  EXPECT_EQ(stop(params), answer(R"(,"status":"epochMismatch")"));
  EXPECT_TRUE(has(record(), R"("slot":{"state":"notExamined"})"));
  EXPECT_EQ(ledger(a), slot::LedgerEntry{});
}

TEST_F(OwnerStop, AnEmptySlotReclaimsOnlyACoreProvedToBeOurs) {
  constexpr char kOld[] = R"(C:\Velaxis\old\core.exe)";
  constexpr std::uint64_t kCreated = 133'100'000'000'000'000ULL;
  files.add_file(kOld, "abc");
  files.add_file(R"(C:\Tools\other.exe)", "other");
  struct Case {
    const char* what;
    // A function, so that each case's process is added only when its turn comes, not while the
    // table is built.
    std::function<std::optional<CoreIdentity>(OwnerStop&)> core;
    std::string answer;
    bool left_running;
  };
  // A named core is matched by pid and creation time together. With the same pid but `kCreated +
  // 1`, the named core counts as gone ("notFound") and the process now holding the pid is left
  // running.
  const Case cases[] = {
      {"no core named", [](OwnerStop&) { return std::nullopt; }, answer(R"(,"status":"notRunning")"), false},
      {"a pid that no longer exists", [](OwnerStop&) { return CoreIdentity{3, kCreated, kOld}; },
       answer(R"(,"reason":"notFound","status":"notRunning")"), false},
      {"the service's own core",
       [&](OwnerStop& t) { return CoreIdentity{t.processes.add_process(kCreated, kOld), kCreated, kOld}; },
       answer(R"(,"reason":"reclaimed","status":"reclaimed")"), false},
      {"the same pid created at another time",
       [&](OwnerStop& t) { return CoreIdentity{t.processes.add_process(kCreated, kOld), kCreated + 1, kOld}; },
       answer(R"(,"reason":"notFound","status":"notRunning")"), true},
      {"another executable",
       [&](OwnerStop& t) {
         return CoreIdentity{t.processes.add_process(kCreated, R"(C:\Tools\other.exe)"), kCreated, R"(C:\Tools\other.exe)"};
       },
       answer(R"(,"reason":"notOurCore","status":"failed")"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = gui();
    auto params = stop_params(a, 2);
    params.core = c.core(*this);
    EXPECT_EQ(stop(params), c.answer);
    const auto logged = record();
    // The decision follows from whether the request names a core, not from how the reclaim turns
    // out.
    EXPECT_TRUE(has(logged, params.core ? R"("decision":"Reclaim")" : R"("decision":"NotRunning")")) << logged;
    EXPECT_TRUE(has(logged, R"("slot":{"state":"empty"})")) << logged;
    // Pid 3 was never added to the fake processes, so there is nothing to ask about it.
    if (params.core && params.core->process.pid != 3) {
      EXPECT_EQ(processes.is_running(params.core->process.pid), c.left_running);
    }
    EXPECT_EQ(ledger(a), (slot::LedgerEntry{2, 2}));
  }
}

}  // namespace
}  // namespace velaxis::hub

namespace velaxis::hub {
namespace {

using namespace testing;
using fakes::FakeProcesses;

TEST_F(OwnerStop, AReclaimThatCannotEndTheNamedCoreFails) {
  constexpr char kOld[] = R"(C:\Velaxis\old\core.exe)";
  constexpr std::uint64_t kCreated = 133'100'000'000'000'000ULL;
  files.add_file(kOld, "abc");
  struct Case {
    const char* what;
    // Applied after the process is added, since the failure is tied to its pid.
    std::function<void(FakeProcesses&, std::uint32_t)> make;
    const char* reason;
    std::size_t terminations;
  };
  // The first case fails before any kill is tried, so it expects 0 terminations; the second is
  // killed once but its exit is never seen.
  const Case cases[] = {
      {"its image path unreadable",
       [](FakeProcesses& p, std::uint32_t pid) { p.fail(FakeProcesses::Op::image_path, pid, fakes::access_denied()); },
       "unverifiable", 0},
      {"ours, but it will not die", [](FakeProcesses& p, std::uint32_t pid) { p.never_exits(pid); },
       "exitNotConfirmed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = gui();
    const auto pid = processes.add_process(kCreated, kOld);
    c.make(processes, pid);
    auto params = stop_params(a, 2);
    params.core = CoreIdentity{pid, kCreated, kOld};
    EXPECT_EQ(stop(params), answer(R"(,"reason":")" + std::string(c.reason) + R"(","status":"failed")"));
    // "stop" stays null even when a kill was tried: a reclaim reports its outcome through "reason"
    // alone.
    EXPECT_EQ(record(), R"({"decision":"Reclaim","helperBootEpoch":)" + std::to_string(kEpoch) + R"(,"reason":")" +
                            c.reason + R"(","request":{"generation":2,"ownerPid":)" + std::to_string(a.pid) +
                            R"(,"ownerStartTime":)" + std::to_string(a.start_time) +
                            R"(,"sessionPrefix":"session-"},"route":"owner-stop","slot":{"state":"empty"},"status":"failed","terminations":{"identityUnavailable":null,"stop":null,"takeover":null}})");
    EXPECT_TRUE(processes.is_running(pid));
    EXPECT_EQ(processes.terminations(pid), c.terminations);
    EXPECT_EQ(ledger(a), (slot::LedgerEntry{2, 2}));
    // Keeps an injected failure from reaching the next case, which uses the same fake.
    processes.clear_failures();
  }
}

}  // namespace
}  // namespace velaxis::hub
