/*
 * Drives owner start requests through the fake processes and files of OwnerWorld and compares
 * complete JSON answers, so a changed member, order or value fails a test. A test builds a GUI
 * identity, sends a start for it, then checks up to four things: the answer, the decision record
 * logged for it, which cores were created or still run, and the slot and ledger left behind.
 * Records are taken out as they are checked, so each refusal's record has to be read before the
 * next one is looked at.
 */
#include "service/hub/owner_start.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

#include "launcher/held_executable.h"
#include "launcher/spawn.h"
#include "owner_world.h"

namespace velaxis::hub {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using fakes::FakeProcesses;

std::string n(std::uint64_t v) { return std::to_string(v); }

// The answer "started" for the `index`-th core this test created.
std::string started(std::size_t index, std::uint32_t pid, bool idempotent, std::string_view session) {
  // The fake's creation times count up from kFirstCreationTime, so the index fixes the start time:
  // index 1 expects kFirstCreationTime + 1. This holds only if nothing but cores is counted among
  // the creations.
  return R"({"core":{"canonicalPath":"C:\\Velaxis\\core.exe","pid":)" + n(pid) + R"(,"startTime":)" +
         n(FakeProcesses::kFirstCreationTime + index) + R"(},"helperBootEpoch":)" + n(kEpoch) + R"(,"idempotent":)" +
         (idempotent ? "true" : "false") + R"(,"sessionId":")" + std::string(session) + R"(","status":"started"})";
}

// `members` has to begin with a comma, because it is placed right after helperBootEpoch. A member
// that sorts before that one, such as actualSha256, is put in front by the caller, which drops
// this opening brace with substr(1).
std::string answer(std::string_view members) {
  return R"({"helperBootEpoch":)" + n(kEpoch) + std::string(members) + "}";
}

bool contains(const std::string& text, std::string_view fragment) { return text.find(fragment) != std::string::npos; }

class OwnerStart : public OwnerWorld {
 protected:
  // The pid of the `index`-th core created.
  std::uint32_t core(std::size_t index) { return processes.creations().at(index).pid; }
};

// One GUI meets each outcome in turn against generation 5: the same request again is idempotent,
// another session or a lower generation is refused, and a higher generation gets a new core. The
// order matters, since each step relies on the owner left by the one before.
TEST_F(OwnerStart, TheOwnerItselfIsAnsweredByGenerationAndSession) {
  const auto a = gui();
  const auto answered = start(a, 5);
  EXPECT_EQ(answered, started(0, core(0), false, a.session));
  EXPECT_TRUE(take_records().empty()) << "a start is not logged";
  // Kept as a value, so that the core can still be checked after the newer generation has replaced
  // it.
  const auto first = core(0);
  EXPECT_EQ(processes.creations()[0].command_line, R"("C:\Velaxis\core.exe" run)");

  EXPECT_EQ(start(a, 5), started(0, first, true, a.session));
  EXPECT_TRUE(take_records().empty()) << "an idempotent start is not logged";

  auto other_session = start_params(a, 5);
  other_session.session_id = "session-B";
  EXPECT_EQ(start(other_session), answer(R"(,"reason":"sameGenerationDifferentSession","status":"staleRejected")"));
  EXPECT_TRUE(contains(record(), R"("decision":"StructuralReject")"));

  // 4 is below the slot's 5, so the request is stale even with the right session; the null reason
  // tells it from the session mismatch above.
  EXPECT_EQ(start(a, 4), answer(R"(,"reason":null,"status":"staleRejected")"));
  EXPECT_TRUE(contains(record(), R"("decision":"StaleRejected","helperBootEpoch":)" + n(kEpoch) + R"(,"reason":null,)"));

  // A newer generation replaces the owner's own core.
  const auto renewed = start(a, 6);
  EXPECT_EQ(renewed, started(1, core(1), false, a.session));
  EXPECT_FALSE(processes.is_running(first));
  EXPECT_EQ(slot_owner()->generation, 6u);
  // 6 is the generation just started and 5 the one it replaced.
  EXPECT_EQ(ledger(a), (LedgerEntry{6, 5})) << "the replaced owner's generation is retired";
}

// Both GUIs use generation 1, which shows that generations are compared within one GUI and not
// between them.
TEST_F(OwnerStart, AnotherGuiIsBusyUntilTheOwnerExitsThenTakesOver) {
  const auto a = gui();
  const auto b = gui("b");
  ASSERT_TRUE(contains(start(a, 1), R"("status":"started")"));
  const auto a_core = core(0);

  // The busy answer names no owner; the record alone tells who holds the slot, with the session
  // cut to its prefix.
  EXPECT_EQ(start(b, 1), answer(R"(,"status":"busy")"));
  EXPECT_EQ(record(), R"({"decision":"Busy","helperBootEpoch":)" + n(kEpoch) +
                          R"(,"reason":null,"request":{"generation":1,"ownerPid":)" + n(b.pid) +
                          R"(,"ownerStartTime":)" + n(b.start_time) +
                          R"(,"sessionPrefix":"b"},"route":"owner-start","slot":{"corePid":)" + n(a_core) +
                          R"(,"coreStartTime":)" + n(FakeProcesses::kFirstCreationTime) +
                          R"(,"generation":1,"ownerPid":)" + n(a.pid) + R"(,"ownerStartTime":)" + n(a.start_time) +
                          R"(,"sessionPrefix":"session-","state":"owned"},"status":"busy","terminations":{"identityUnavailable":null,"stop":null,"takeover":null}})");

  // The owner has to be gone both as a running process and as a known pid before b asks again.
  processes.exit_process(a.pid, 0);
  processes.forget_pid(a.pid);
  // The same request that was busy now succeeds, so being refused did not use up b's generation 1.
  const auto taken = start(b, 1);
  EXPECT_EQ(taken, started(1, core(1), false, b.session));
  EXPECT_FALSE(processes.is_running(a_core));
  EXPECT_EQ(slot_owner()->owner_pid, b.pid);
  EXPECT_EQ(ledger(a), (LedgerEntry{1, 1}));
}

// A core in the slot without an owner does not make a GUI wait: it is stopped and a new one is
// created.
TEST_F(OwnerStart, AVersionOneCoreIsReplaced) {
  {
    // The block ends the lock before start() below, which needs the slot itself. Only the child is
    // set, so the slot has a core but no owner.
    auto locked = slot.lock_slot();
    auto held = launcher::hold_executable(files, kCore).value();
    locked.child() = launcher::spawn_core(processes, held, "v1").value();
  }
  const auto v1 = core(0);
  const auto a = gui();
  const auto replaced = start(a, 1);
  EXPECT_EQ(replaced, started(1, core(1), false, a.session));
  EXPECT_FALSE(processes.is_running(v1));
}

TEST_F(OwnerStart, RefusalsBeforeTheSlotLeaveItUntouched) {
  // Different contents give a digest other than the expected one, and the refusal has to report
  // the digest actually found.
  files.add_file(R"(C:\Velaxis\other.exe)", "abd");
  const auto other_digest = launcher::sha256_file(files, R"(C:\Velaxis\other.exe)").value();
  const auto a = gui();
  // No such core is created here. Naming one changes only the answer: the status becomes
  // failedSlotOccupied and the disposition notExamined, as the slot was never looked at.
  const CoreIdentity stale{4000, 1, kCore};
  struct Case {
    const char* what;
    std::function<void(OwnerStartParams&)> change;
    std::string answer;
    std::string record_fragment;
  };
  // Each case spoils one part of a valid request, and two of them also name a stale core. The
  // answer is compared whole, the record only by a fragment.
  const Case cases[] = {
      {"epoch off by one", [](OwnerStartParams& p) { p.expected_helper_boot_epoch = kEpoch + 1; },
       answer(R"(,"status":"epochMismatch")"),
       R"("decision":"EpochMismatch")" + std::string(R"(,"helperBootEpoch":)") + n(kEpoch)},
      {"start time of another process", [](OwnerStartParams& p) { ++p.owner_start_time; },
       answer(R"(,"reason":"requesterNotAlive","status":"failedSlotEmpty")"),
       R"("decision":"PreSlotRefusal")"},
      {"no such requester", [](OwnerStartParams& p) { p.owner_pid = 3; },
       answer(R"(,"reason":"requesterNotAlive","status":"failedSlotEmpty")"), R"("slot":{"state":"empty"})"},
      {"requester gone, stale core named",
       [&](OwnerStartParams& p) {
         ++p.owner_start_time;
         p.stale_core = stale;
       },
       answer(R"(,"reason":"requesterNotAlive","staleCoreDisposition":"notExamined","status":"failedSlotOccupied")"),
       R"("reason":"requesterNotAlive")"},
      {"another digest", [](OwnerStartParams& p) { p.path = R"(C:\Velaxis\other.exe)"; },
       R"({"actualSha256":")" + other_digest + R"(",)" + answer(R"(,"reason":"hashMismatch","status":"failedSlotEmpty")").substr(1),
       R"("status":"failedSlotEmpty")"},
      {"unreadable file, stale core named",
       [&](OwnerStartParams& p) {
         p.path = R"(C:\Velaxis\missing.exe)";
         p.stale_core = stale;
       },
       R"({"actualSha256":"",)" +
           answer(R"(,"reason":"hashIoError","staleCoreDisposition":"notExamined","status":"failedSlotOccupied")").substr(1),
       R"("reason":"hashIoError")"},
  };
  // The parameters are built anew for each case, so the changes do not add up, while the world is
  // shared: a core or ledger entry left by one case would show in the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto params = start_params(a, 1);
    c.change(params);
    EXPECT_EQ(start(params), c.answer);
    const auto logged = record();
    EXPECT_TRUE(contains(logged, c.record_fragment)) << logged;
    EXPECT_TRUE(processes.creations().empty());
    EXPECT_EQ(ledger(a), LedgerEntry{}) << "nothing was seen before arbitration";
  }
}

}  // namespace
}  // namespace velaxis::hub
