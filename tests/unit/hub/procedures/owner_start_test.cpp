/*
 * Runs whole start requests against fake files, processes, clock and folder security, then checks
 * the JSON answer, the decision record and what remains in the slot and ledger. The tests pin down
 * an order: requester, core digest, folder security, a first arbitration, reclaiming a named stale
 * core, a second arbitration, ending a superseded core, then the spawn. A refusal before
 * arbitration leaves the ledger untouched; a later failure does not. Cases in a loop share one
 * fixture, so what one leaves in the slot, the log or the injected failures is there for the next.
 * Tests of timing hold a file read at a gate and advance the fake clock.
 */
#include "hub/procedures/owner_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <string>

#include "launcher/core_folder_rule.h"
#include "launcher/held_executable.h"
#include "launcher/spawn.h"
#include "owner_world.h"
#include "support/bounded_wait.h"

namespace velaxis::hub {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using fakes::FakeProcesses;

// Numbers are spliced into expected JSON as text, so large creation times are compared digit for
// digit.
std::string n(std::uint64_t v) { return std::to_string(v); }

// The answer "started" for the `index`-th core this test created.
std::string started(std::size_t index, std::uint32_t pid, bool idempotent, std::string_view session) {
  return R"({"core":{"canonicalPath":"\\\\?\\C:\\Velaxis\\core.exe","pid":)" + n(pid) + R"(,"startTime":)" +
         n(FakeProcesses::kFirstCreationTime + index) + R"(},"helperBootEpoch":)" + n(kEpoch) + R"(,"idempotent":)" +
         (idempotent ? "true" : "false") + R"(,"sessionId":")" + std::string(session) + R"(","status":"started"})";
}

// The members must begin with a comma, as they follow the epoch. Where actualSha256 has to come
// first, callers write it with its own brace and drop this one's with substr(1).
std::string answer(std::string_view members) {
  return R"({"helperBootEpoch":)" + n(kEpoch) + std::string(members) + "}";
}

class OwnerStart : public OwnerWorld {
 protected:
  // The pid of the `index`-th core created.
  std::uint32_t core(std::size_t index) { return processes.creations().at(index).pid; }
};

// One owner repeats its request with the same, a lower and a higher generation. The steps build on
// each other: generation 5 must be running before the rest mean anything.
TEST_F(OwnerStart, TheOwnerItselfIsAnsweredByGenerationAndSession) {
  const auto a = gui();
  const auto answered = start(a, 5);
  EXPECT_EQ(answered, started(0, core(0), false, a.session));
  EXPECT_TRUE(take_records().empty()) << "a start is not logged";
  const auto first = core(0);
  // The path is quoted on the command line, and "run" is the only argument.
  EXPECT_EQ(processes.creations()[0].command_line, R"("C:\Velaxis\core.exe" run)");

  // Index 0 and the first pid again: the answer describes the core that already runs, and only the
  // idempotent flag differs.
  EXPECT_EQ(start(a, 5), started(0, first, true, a.session));
  EXPECT_TRUE(take_records().empty()) << "an idempotent start is not logged";

  auto other_session = start_params(a, 5);
  // Generation and process still match the owner, so only the session can cause the refusal.
  other_session.session_id = "session-B";
  EXPECT_EQ(start(other_session), answer(R"(,"reason":"sameGenerationDifferentSession","status":"staleRejected")"));
  EXPECT_EQ(decision().decision, "StructuralReject");

  // 4 is below the running 5. The reason is written as null here, unlike the session mismatch
  // above, which names one.
  EXPECT_EQ(start(a, 4), answer(R"(,"reason":null,"status":"staleRejected")"));
  const auto stale = decision();
  EXPECT_EQ(std::tie(stale.decision, stale.helper_boot_epoch, stale.reason),
            std::tie("StaleRejected", kEpoch, std::nullopt));

  // A newer generation replaces the owner's own core.
  const auto renewed = start(a, 6);
  // Index 1 shows that a second core was created rather than the first one kept.
  EXPECT_EQ(renewed, started(1, core(1), false, a.session));
  EXPECT_FALSE(processes.is_running(first));
  EXPECT_EQ(slot_owner()->generation, 6u);
  // The entry is the highest generation seen, then the highest retired: 6 was just accepted, and 5
  // went with the replaced core.
  EXPECT_EQ(ledger(a), (slot::LedgerEntry{6, 5})) << "the replaced owner's generation is retired";
}

// The same request from B is sent twice. Only A's exit in between changes the answer from busy to
// started.
TEST_F(OwnerStart, AnotherGuiIsBusyUntilTheOwnerExitsThenTakesOver) {
  const auto a = gui();
  const auto b = gui("b");
  ASSERT_EQ(start_answer(a, 1).status, OwnerStatus::started);
  const auto a_core = core(0);

  EXPECT_EQ(start(b, 1), answer(R"(,"status":"busy")"));
  // The slot part describes A and its core, the request part describes B. B's session is shorter
  // than the eight characters kept, so it appears whole.
  EXPECT_EQ(record(), R"({"decision":"Busy","helperBootEpoch":)" + n(kEpoch) +
                          R"(,"reason":null,"request":{"generation":1,"ownerPid":)" + n(b.pid) +
                          R"(,"ownerStartTime":)" + n(b.start_time) +
                          R"(,"sessionPrefix":"b"},"route":"owner-start","slot":{"corePid":)" + n(a_core) +
                          R"(,"coreStartTime":)" + n(FakeProcesses::kFirstCreationTime) +
                          R"(,"generation":1,"ownerPid":)" + n(a.pid) + R"(,"ownerStartTime":)" + n(a.start_time) +
                          R"(,"sessionPrefix":"session-","state":"owned"},"status":"busy","terminations":{"identityUnavailable":null,"stop":null,"takeover":null}})");

  // The process ends and its pid is then forgotten, so looking up the owner finds no process at
  // all.
  processes.exit_process(a.pid, 0);
  processes.forget_pid(a.pid);
  const auto taken = start(b, 1);
  EXPECT_EQ(taken, started(1, core(1), false, b.session));
  EXPECT_FALSE(processes.is_running(a_core));
  EXPECT_EQ(slot_owner()->owner_process.pid, b.pid);
  // Generation 1 is both the highest seen and the highest retired, so A could not come back with
  // it.
  EXPECT_EQ(ledger(a), (slot::LedgerEntry{1, 1}));
}

TEST_F(OwnerStart, AVersionOneCoreIsReplaced) {
  {
    // The core is put into the slot directly, without an owner, as an older kind of start would
    // leave it. The block releases the slot lock before start() needs the slot.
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

// Each case spoils one thing in an otherwise good request. None may create a process or leave a
// trace in the ledger, so the cases can run in one fixture without affecting each other.
TEST_F(OwnerStart, RefusalsBeforeTheSlotLeaveItUntouched) {
  // The genuine core's content is "abc", so "abd" is a readable file whose digest is wrong.
  files.add_file(R"(C:\Velaxis\other.exe)", "abd");
  const auto other_digest = launcher::sha256_file(files, R"(C:\Velaxis\other.exe)").value();
  // The path looks like a local drive and the bytes are genuine. Only the final path, set next,
  // shows that the file is on a share.
  files.add_file(R"(Z:\core.exe)", "abc");
  files.set_final_path(R"(Z:\core.exe)", R"(\\?\UNC\server\share\core.exe)");
  // The fake would open these and read the genuine bytes; the check must refuse them unopened.
  files.add_file(R"(\\.\pipe\attack)", "abc");
  files.add_file(R"(\\host@80\dav\core.exe)", "abc");
  const auto a = gui();
  // No such process is created. Merely naming a stale core turns failedSlotEmpty into
  // failedSlotOccupied when the request is refused before that core is examined.
  const CoreIdentity stale{4000, 1, kCore};
  struct Case {
    const char* what;
    std::function<void(OwnerStartParams&)> change;
    std::string answer;
    // What the record says.
    std::string decision;
    std::optional<std::string> reason;
    // The state of the slot in the record: notExamined when the epoch alone decided, empty when
    // the slot was looked at for the answer's status.
    std::string slot;
  };
  const Case cases[] = {
      {"epoch off by one", [](OwnerStartParams& p) { p.expected_helper_boot_epoch = kEpoch + 1; },
       answer(R"(,"status":"epochMismatch")"), "EpochMismatch", std::nullopt, "notExamined"},
      {"start time of another process", [](OwnerStartParams& p) { ++p.owner_start_time; },
       answer(R"(,"reason":"requesterNotAlive","status":"failedSlotEmpty")"), "PreSlotRefusal", "requesterNotAlive",
       "empty"},
      {"no such requester", [](OwnerStartParams& p) { p.owner_pid = 3; },
       answer(R"(,"reason":"requesterNotAlive","status":"failedSlotEmpty")"), "PreSlotRefusal", "requesterNotAlive",
       "empty"},
      {"requester gone, stale core named",
       [&](OwnerStartParams& p) {
         // One tick off is enough: the pid exists, but it is not the process the request
         // describes.
         ++p.owner_start_time;
         p.stale_core = stale;
       },
       answer(R"(,"reason":"requesterNotAlive","staleCoreDisposition":"notExamined","status":"failedSlotOccupied")"),
       "PreSlotRefusal", "requesterNotAlive", "empty"},
      {"another digest", [](OwnerStartParams& p) { p.path = R"(C:\Velaxis\other.exe)"; },
       R"({"actualSha256":")" + other_digest + R"(",)" + answer(R"(,"reason":"hashMismatch","status":"failedSlotEmpty")").substr(1),
       "PreSlotRefusal", "hashMismatch", "empty"},
      {"a pipe the user created", [](OwnerStartParams& p) { p.path = R"(\\.\pipe\attack)"; },
       R"({"actualSha256":"",)" + answer(R"(,"reason":"hashIoError","status":"failedSlotEmpty")").substr(1),
       "PreSlotRefusal", "hashIoError", "empty"},
      {"a server of the user's choosing", [](OwnerStartParams& p) { p.path = R"(\\host@80\dav\core.exe)"; },
       R"({"actualSha256":"",)" + answer(R"(,"reason":"hashIoError","status":"failedSlotEmpty")").substr(1),
       "PreSlotRefusal", "hashIoError", "empty"},
      {"genuine bytes on a network share", [](OwnerStartParams& p) { p.path = R"(Z:\core.exe)"; },
       R"({"actualSha256":"",)" + answer(R"(,"reason":"hashIoError","status":"failedSlotEmpty")").substr(1),
       "PreSlotRefusal", "hashIoError", "empty"},
      {"unreadable file, stale core named",
       [&](OwnerStartParams& p) {
         // The file was never added, so it cannot be opened. The answer then carries an empty
         // digest, not the wrong one.
         p.path = R"(C:\Velaxis\missing.exe)";
         p.stale_core = stale;
       },
       R"({"actualSha256":"",)" +
           answer(R"(,"reason":"hashIoError","staleCoreDisposition":"notExamined","status":"failedSlotOccupied")").substr(1),
       "PreSlotRefusal", "hashIoError", "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto params = start_params(a, 1);
    c.change(params);
    EXPECT_EQ(start(params), c.answer);
    const auto logged = decision();
    // The answer goes to the requester and the record to the log, so both are checked for every
    // case.
    EXPECT_EQ(std::tie(logged.decision, logged.reason, logged.slot.state, logged.helper_boot_epoch),
              std::tie(c.decision, c.reason, c.slot, kEpoch));
    EXPECT_TRUE(processes.creations().empty());
    EXPECT_EQ(ledger(a), slot::LedgerEntry{}) << "nothing was seen before arbitration";
  }
  // Checks the whole loop at once: neither the pipe nor the server path may have reached an open
  // call, whatever the answers said.
  for (const auto& opened : files.opened()) EXPECT_FALSE(opened.starts_with(R"(\\)")) << opened;
}

// A junction in a parent folder, pointed at the genuine core right after the hold: the hold
// keeps the file it opened, and that file is what would run, so that file's digest decides.
TEST_F(OwnerStart, TheDigestIsOfTheHeldFileNotOfWhatThePathNamesLater) {
  // A separate file with the same content supplies the digest the refusal should report.
  files.add_file(R"(C:\Velaxis\theirs.exe)", "abd");
  const auto theirs = launcher::sha256_file(files, R"(C:\Velaxis\theirs.exe)").value();
  files.add_file(kCore, "abd");
  // The file behind the junction, as its final path names it.
  files.add_file(R"(C:\Real\core.exe)", "abd");
  files.set_final_path(kCore, R"(C:\Real\core.exe)");
  // Both paths get one file identity, so the path and its final path count as the same file when
  // the hold is checked.
  files.set_identity(kCore, os::FileIdentity{1, 0, 77});
  files.set_identity(R"(C:\Real\core.exe)", os::FileIdentity{1, 0, 77});
  // The swap happens right after the file is opened. Hashing by path afterwards would read "abc"
  // and accept a file that is not the one held.
  files.after_next_open(kCore, [&] { files.repoint(kCore, "abc"); });
  const auto a = gui();
  // The digest in the answer is that of "abd", the bytes that were held.
  EXPECT_EQ(start(a, 1), R"({"actualSha256":")" + theirs + R"(",)" +
                             answer(R"(,"reason":"hashMismatch","status":"failedSlotEmpty")").substr(1));
  EXPECT_TRUE(processes.creations().empty());
  // Confirms that the swap took place; without it the refusal above would prove nothing about the
  // hold.
  EXPECT_EQ(launcher::sha256_file(files, kCore).value(), kAbc) << "the path names the genuine core by now";
  EXPECT_EQ(decision().reason, "hashMismatch");
}

// The genuine core in a folder another account may change would load that account's DLLs as
// LocalSystem: refused before the slot is looked at, with the sentence that names the folder.
TEST_F(OwnerStart, AGenuineCoreInAFolderUsersMayChangeIsRefused) {
  auto users_add = fakes::FakeSecuritySource::system_only();
  // S-1-5-32-545 is the built-in Users group. The right to add files is enough for the refusal,
  // even though the core itself is genuine.
  users_add.dacl->push_back({os::AccessEntry::Kind::allow, "S-1-5-32-545", os::rights::kAddFile});
  security.set(R"(C:\Velaxis)", users_add);
  const auto sentence = launcher::folder_refusal(
      R"(C:\Velaxis)", launcher::FolderFault{launcher::FolderFault::Kind::foreign_writer, "S-1-5-32-545"});
  const auto a = gui();
  // Built with the writer instead of a raw string, so that the backslashes and any quotes in the
  // sentence are escaped just as in the real answer.
  EXPECT_EQ(start(a, 1), json::write(json::Value(json::Object{{"error", sentence},
                                                              {"helperBootEpoch", kEpoch},
                                                              {"reason", "coreFolderUnsafe"},
                                                              {"status", "failedSlotEmpty"}}))
                            .value());
  EXPECT_TRUE(processes.creations().empty());
  const auto logged = decision();
  EXPECT_EQ(std::tie(logged.decision, logged.reason), std::tie("PreSlotRefusal", "coreFolderUnsafe"));
  EXPECT_EQ(ledger(a), slot::LedgerEntry{}) << "nothing was seen before arbitration";
  // One read of the core's own folder was enough, as its fault already decided the request.
  EXPECT_EQ(security.reads(), (std::vector<std::string>{R"(C:\Velaxis)"}));

  // Once only the system and administrators may change it, the same request starts the core.
  security.set(R"(C:\Velaxis)", fakes::FakeSecuritySource::system_only());
  // The refused attempt left no generation behind, so generation 1 is still fresh and gives the
  // first core.
  const auto answered = start(a, 1);
  EXPECT_EQ(answered, started(0, core(0), false, a.session));
}

// A wrong digest is refused as such: the folders of a file that will never run are not read.
TEST_F(OwnerStart, TheFoldersOfAnotherDigestAreNotRead) {
  files.add_file(R"(C:\Velaxis\other.exe)", "abd");
  auto params = start_params(gui(), 1);
  params.path = R"(C:\Velaxis\other.exe)";
  // The procedure is called directly because only the reason matters here. The point is the order:
  // the digest is decided before any folder's security is read.
  EXPECT_EQ(owner_start(deps, params).reason, AnswerReason{OwnerReason::hashMismatch});
  EXPECT_TRUE(security.reads().empty());
}

// A termination as its record shows it: the budget and the kinds of the kill call and the end.
LoggedTermination outcome(std::uint64_t budget, std::string kill, std::string terminal) {
  return LoggedTermination{budget, {std::move(kill)}, {std::move(terminal)}};
}

using OwnerStartBudgets = OwnerWorld;

TEST_F(OwnerStartBudgets, ATakeoverThatCannotConfirmTheExitKeepsTheOldCoreAndOwner) {
  const auto a = gui();
  ASSERT_EQ(start_answer(a, 1).status, OwnerStatus::started);
  const auto core = processes.creations()[0].pid;
  // The kill call is accepted but the process stays, so the wait must run out.
  processes.never_exits(core);

  // Although the takeover was allowed, the answer is failedSlotOccupied: a second core may not
  // start while the first may still be running.
  EXPECT_EQ(start(a, 2), R"({"error":null,"helperBootEpoch":)" + std::to_string(kEpoch) +
                             R"(,"reason":"terminateNotConfirmed","status":"failedSlotOccupied"})");
  const auto logged = decision();
  EXPECT_EQ(logged.decision, "TakeOver");
  // The full 1500 ms were available, as no time had passed on the request.
  EXPECT_EQ(logged.terminations, (LoggedTerminations{.takeover = outcome(1500, "accepted", "waitTimeout")}));
  // Core and owner stay together in the slot. Dropping either would lose track of a process that
  // still runs.
  EXPECT_EQ(slot_core_pid(), core);
  EXPECT_EQ(slot_owner()->generation, 1u);
}

TEST_F(OwnerStartBudgets, UnderTwentyMillisecondsLeftTheTakeoverKillIsNotEvenAttempted) {
  const auto a = gui();
  ASSERT_EQ(start_answer(a, 1).status, OwnerStatus::started);
  // Of the request's 2400 ms, 2390 are spent before the kill, so 10 remain, which is under the 20
  // needed to try.
  EXPECT_EQ(start_spending(start_params(a, 2), 2390ms),
            R"({"error":null,"helperBootEpoch":)" + std::to_string(kEpoch) +
                R"(,"reason":"terminateNotConfirmed","status":"failedSlotOccupied"})");
  EXPECT_EQ(decision().terminations,
            (LoggedTerminations{.takeover = outcome(10, "notAttemptedBudget", "notObserved")}));
  // The fake counts kill calls, so zero proves that the attempt was skipped and not merely
  // unsuccessful.
  EXPECT_EQ(processes.terminations(processes.creations()[0].pid), 0u);
}

TEST_F(OwnerStartBudgets, AHashPastItsBudgetIsLoggedAsTwelveHundredAndRefused) {
  const auto a = gui();
  // The gate keeps the digest from finishing, so the request can end only through its deadline.
  auto gate = files.block_reads(kCore);
  // The request needs its own thread, since this one has to move the clock while the request
  // waits.
  auto answered = std::async(std::launch::async, [&] { return start(a, 1); });
  gate->wait_for_arrivals(1);  // the job holds the file and reads it
  clock.wait_for_waiters(1);   // the request waits for its digest
  // Exactly the budget is enough to end the wait. Advancing before the request waits would not
  // count against its deadline, which is why the two waits come first.
  clock.advance(1200ms);
  EXPECT_EQ(test::get_within(answered, "the start's answer"), R"({"actualSha256":"","helperBootEpoch":)" + std::to_string(kEpoch) +
                                R"(,"reason":"hashDeadlineExceeded","status":"failedSlotEmpty"})");
  // The request has let its hold go; the job that runs on still reads the file through it.
  EXPECT_EQ(files.probe_exclusive(kCore).value(), os::ExclusiveOpen::held_elsewhere);
  gate->open();
  // The job can finish only once the gate is open, so the order of these two calls matters.
  // Joining also makes the next probe certain to come after the last hold is gone.
  threads.join_all();
  EXPECT_EQ(files.probe_exclusive(kCore).value(), os::ExclusiveOpen::opened);
  const auto lines = log.recent_lines_snapshot();
  // The deadline has a log line of its own beside the decision record, so it is searched for
  // instead of expected at a fixed place.
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(kHashDeadlineLine) + "\n"), lines.end());
  EXPECT_EQ(decision().decision, "PreSlotRefusal");
  EXPECT_TRUE(processes.creations().empty());
}

// A core whose creation time cannot be read cannot be recorded as owned, so it is ended again. If
// that fails, it stays in the slot without an owner, so that it is not forgotten.
TEST_F(OwnerStartBudgets, AnUnidentifiableNewCoreIsTerminatedWithinTheClampedBudget) {
  struct Case {
    const char* what;
    std::chrono::milliseconds spent;
    bool terminate_fails;
    std::string answer;
    // The termination the record shows; its budget, when the rest is not known.
    std::optional<LoggedTermination> identity_outcome;
    // After 2300 of 2400 ms only 100 remain, yet the budget is 300: this cleanup gets more than
    // the time left. With no time spent it is 1500.
    std::uint64_t identity_budget;
    std::string slot;
  };
  const std::string epoch = std::to_string(kEpoch);
  // The order matters: the second case leaves a running core in the slot, so it has to come last.
  const Case cases[] = {
      {"plenty of time, terminated", 0ms, false,
       R"({"error":"spawnIdentityUnavailable","helperBootEpoch":)" + epoch +
           R"(,"reason":"spawnIdentityUnavailable","status":"failedSlotEmpty"})",
       outcome(1500, "accepted", "confirmedExit"), 1500, "empty"},
      {"little time, not terminated: kept without owner", 2300ms, true,
       R"({"error":"spawnIdentityUnavailable","helperBootEpoch":)" + epoch +
           R"(,"reason":"spawnIdentityUnavailable","status":"failedSlotOccupied"})",
       std::nullopt, 300, "ownerlessChild"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = gui();
    // The new core's creation time cannot be read.
    processes.fail_for_created(FakeProcesses::Op::creation_time, fakes::general_failure());
    // Covers every process, because the new core's pid is not known before the start creates it.
    if (c.terminate_fails) processes.fail_all(FakeProcesses::Op::terminate, fakes::general_failure());
    EXPECT_EQ(start_spending(start_params(a, 1), c.spent), c.answer);
    const auto logged = decision();
    const auto& terminations = logged.terminations;
    ASSERT_TRUE(terminations.identity_unavailable);
    // The budget is checked in each case, the full outcome only where it is given.
    EXPECT_EQ(terminations.identity_unavailable->effective_budget, c.identity_budget);
    if (c.identity_outcome) EXPECT_EQ(terminations.identity_unavailable, c.identity_outcome);
    // Neither other kind of termination took place, so the kill is recorded under its own cause
    // alone.
    EXPECT_EQ(std::tie(terminations.stop, terminations.takeover), std::tie(std::nullopt, std::nullopt));
    EXPECT_EQ(logged.slot.state, c.slot);
    EXPECT_EQ(logged.spawn_error, (LoggedSpawnError{"spawnIdentityUnavailable", std::nullopt, 0}));
    EXPECT_FALSE(slot_owner());
    // The failures cover future processes as well, so without this the next case would start with
    // them still active.
    processes.clear_failures();
  }
}

// Three ways to fail after arbitration has already chosen Spawn. The decision stays Spawn, the
// slot stays empty, and the spawn error tells them apart.
TEST_F(OwnerStartBudgets, SpawnFailuresLeaveTheSlotEmpty) {
  const std::string epoch = std::to_string(kEpoch);
  const auto create_error = fakes::general_failure();
  struct Case {
    const char* what;
    // Takes the fixture as a parameter, so a case can drive its clock, files and processes while
    // the request runs.
    std::function<std::string(OwnerStartBudgets&, const Gui&)> run;
    std::string answer;
    LoggedSpawnError spawn_error;
  };
  const Case cases[] = {
      {"the process cannot be created",
       [&](OwnerStartBudgets& t, const Gui& g) {
         // The system's message and code both reach the answer; the two cases after this have no
         // system error and so no osErrorCode.
         t.processes.fail_all(FakeProcesses::Op::create, create_error);
         return t.start(g, 1);
       },
       R"({"error":")" + create_error.message + R"(","helperBootEpoch":)" + epoch + R"(,"osErrorCode":)" +
           std::to_string(create_error.code) + R"(,"reason":"spawnFailed","status":"failedSlotEmpty"})",
       LoggedSpawnError{create_error.message, static_cast<std::uint64_t>(create_error.code), 0}},
      {"the requester exits before the spawn",
       [](OwnerStartBudgets& t, const Gui& g) {
         // It exits while the request hashes the core, after the request's first look at it.
         auto gate = t.files.block_reads(kCore);
         // Captures by reference are fine because get() below waits for the thread before the
         // locals go away.
         auto answer = std::async(std::launch::async, [&] { return t.start(g, 1); });
         gate->wait_for_arrivals(1);
         // The first check of the requester has passed by now, so only a second check just before
         // the spawn can notice the exit.
         t.processes.exit_process(g.pid, 0);
         gate->open();
         return answer.get();
       },
       R"({"error":"requesterExitedBeforeSpawn","helperBootEpoch":)" + epoch +
           R"(,"reason":"spawnFailed","status":"failedSlotEmpty"})",
       LoggedSpawnError{"requesterExitedBeforeSpawn", std::nullopt, std::nullopt}},
      {"the deadline passes during the checks",
       [](OwnerStartBudgets& t, const Gui& g) { return t.start_spending(t.start_params(g, 1), 2400ms); },
       R"({"error":"deadlineExceededBeforeSpawn","helperBootEpoch":)" + epoch +
           R"(,"reason":"spawnFailed","status":"failedSlotEmpty"})",
       LoggedSpawnError{"deadlineExceededBeforeSpawn", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = gui();
    EXPECT_EQ(c.run(*this, a), c.answer);
    const auto logged = decision();
    // The requester's exit is logged as Spawn and not as PreSlotRefusal, since arbitration came
    // first.
    EXPECT_EQ(std::tie(logged.decision, logged.slot.state), std::tie("Spawn", "empty"));
    // The third member is 0 when creating the process was attempted, and absent when the start
    // gave up before that.
    EXPECT_EQ(logged.spawn_error, c.spawn_error);
    // Arbitration recorded generation 1 as seen. No owner ever held the slot, so nothing is
    // retired.
    EXPECT_EQ(ledger(a), (slot::LedgerEntry{1, 0}));
    processes.clear_failures();
  }
  EXPECT_EQ(slot_core_pid(), 0u);
}

// Not the path of the current core, so a stale core found here cannot be taken for ours by its
// path alone.
constexpr char kStaleImage[] = R"(C:\Velaxis\old\core.exe)";

// Adds a process left over from before the request, which the request names so that it can be
// removed before a new core starts.
class OwnerStartStaleCore : public OwnerWorld {
 public:
  // A process left running: the service's own core (the expected file) or another program.
  CoreIdentity running_stale(const char* image, std::string_view content) {
    // The content decides what the process is: "abc" has the expected digest and makes it ours,
    // anything else makes it another program.
    files.add_file(image, std::string(content));
    const std::uint64_t created = 133'100'000'000'000'000ULL;
    return CoreIdentity{processes.add_process(created, image), created, image};
  }
  OwnerStartParams with_stale(const Gui& g, std::uint64_t generation, CoreIdentity stale) {
    // Everything else in the request stays valid, so the stale core alone accounts for a different
    // outcome.
    auto params = start_params(g, generation);
    params.stale_core = std::move(stale);
    return params;
  }
  // For answers and records of which only one part matters to the test.
  static bool has(const std::string& text, std::string_view fragment) {
    return text.find(fragment) != std::string::npos;
  }
};

TEST_F(OwnerStartStaleCore, OursIsReclaimedAndAGoneOneIsNoObstacle) {
  const auto a = gui();
  // Same bytes as the current core at another path, so it is recognised as ours and may be
  // terminated.
  const auto ours = running_stale(kStaleImage, "abc");
  EXPECT_TRUE(has(start(with_stale(a, 1, ours)), R"("status":"started")"));
  EXPECT_FALSE(processes.is_running(ours.process.pid));

  const auto b = gui("b");
  // A has to go first, or B would be busy and its stale core would never be looked at.
  processes.exit_process(a.pid, 0);
  processes.forget_pid(a.pid);
  // No process has pid 3. A stale core that no longer exists needs no termination and does not
  // hold up the start.
  EXPECT_TRUE(has(start(with_stale(b, 1, CoreIdentity{3, 1, kStaleImage})), R"("status":"started")"));
}

TEST_F(OwnerStartStaleCore, AnotherProgramBlocksTheStartAfterTheSupersededCoreWasTerminated) {
  const auto a = gui();
  ASSERT_TRUE(has(start(a, 1), R"("status":"started")"));
  const auto a_core = processes.creations()[0].pid;
  // Its content does not match the expected digest, so it must neither be terminated nor ignored.
  const auto other = running_stale(R"(C:\Tools\other.exe)", "other");

  // A already owns the slot, so generation 2 is a takeover. Its old core is ended before the stale
  // one stops the spawn, which leaves no core running for A.
  EXPECT_EQ(start(with_stale(a, 2, other)), R"({"error":null,"helperBootEpoch":)" + std::to_string(kEpoch) +
                                                R"(,"reason":"notOurCore","status":"failedSlotOccupied"})");
  EXPECT_TRUE(processes.is_running(other.process.pid));
  EXPECT_FALSE(processes.is_running(a_core));
  // Only the first start's core was ever created.
  EXPECT_EQ(processes.creations().size(), 1u);
  const auto logged = record();
  EXPECT_TRUE(has(logged, R"("decision":"TakeOver")")) << logged;
  // The record shows the slot after the takeover, when the old core had already been removed.
  EXPECT_TRUE(has(logged, R"("slot":{"state":"empty"})")) << logged;
  EXPECT_TRUE(has(logged, R"("takeover":{"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"confirmedExit"}})"))
      << logged;
  EXPECT_FALSE(slot_owner());
  // 2 was seen and 1 retired, even though the start as a whole failed.
  EXPECT_EQ(ledger(a), (slot::LedgerEntry{2, 1})) << "the superseded owner's generation is retired";
}

TEST_F(OwnerStartStaleCore, WithoutACallForASpawnTheStaleCoreIsNotExaminedAndStaysUnverifiable) {
  const auto a = gui();
  const auto b = gui("b");
  ASSERT_TRUE(has(start(a, 1), R"("status":"started")"));
  const auto ours = running_stale(kStaleImage, "abc");
  // A still runs, so B is busy. The answer says nothing about the stale core, which is left alone
  // even though it is ours.
  EXPECT_EQ(start(with_stale(b, 1, ours)), R"({"helperBootEpoch":)" + std::to_string(kEpoch) + R"(,"status":"busy"})");
  EXPECT_TRUE(processes.is_running(ours.process.pid));
  EXPECT_TRUE(has(record(), R"("decision":"Busy")"));
}

TEST_F(OwnerStartStaleCore, TheSecondArbitrationCountsWhenTheSlotChangedMeanwhile) {
  // The request arbitrates, reclaims the stale core without keeping others out of the slot, and
  // arbitrates again. This test changes the slot in that gap.
  const auto a = gui();
  const auto c = gui("c");
  const auto ours = running_stale(kStaleImage, "abc");
  // A's reclaim hashes the stale core's file; while it is held at the gate, C takes the slot.
  auto gate = files.block_reads(kStaleImage);
  // A's first arbitration finds an empty slot and calls for a spawn, which is what sets off the
  // reclaim.
  auto a_answer = std::async(std::launch::async, [&] { return start(with_stale(a, 1, ours)); });
  gate->wait_for_arrivals(1);
  // C hashes kCore, not the stale image, so the closed gate does not stop it.
  ASSERT_TRUE(has(start(c, 1), R"("status":"started")"));
  gate->open();
  // Acting on the first result would have started a second core beside C's. The second arbitration
  // sees C's running core and answers busy.
  EXPECT_EQ(test::get_within(a_answer, "the first start's answer"), R"({"helperBootEpoch":)" + std::to_string(kEpoch) + R"(,"status":"busy"})");
  EXPECT_FALSE(processes.is_running(ours.process.pid)) << "reclaimed between the arbitrations";
  EXPECT_EQ(slot_owner()->owner_process.pid, c.pid);
  EXPECT_TRUE(has(record(), R"("decision":"Busy")"));
}

// Builds whole expected answers and records for starts that a stale core blocks, so that a member
// too many or too few fails the test as well.
class OwnerStartGate : public OwnerWorld {
 public:
  // The service's own core, left running by an earlier run.
  CoreIdentity left_over() {
    // Genuine content, so only what a test does to the process keeps it from being reclaimed.
    files.add_file(kStaleImage, "abc");
    const std::uint64_t created = 133'100'000'000'000'000ULL;
    return CoreIdentity{processes.add_process(created, kStaleImage), created, kStaleImage};
  }
  OwnerStartParams naming(const Gui& g, std::uint64_t generation, const CoreIdentity& stale) const {
    auto params = start_params(g, generation);
    params.stale_core = stale;
    return params;
  }
  // These answers always say failedSlotOccupied: even with an empty slot, the stale core still
  // counts as running.
  static std::string refused(std::string_view reason) {
    return R"({"error":null,"helperBootEpoch":)" + std::to_string(kEpoch) + R"(,"reason":")" + std::string(reason) +
           R"(","status":"failedSlotOccupied"})";
  }
  // The whole record of a refused owner-start from `g` with generation 1.
  static std::string record_of(std::string_view decision, std::string_view reason, const Gui& g,
                               std::string_view slot, std::string_view takeover) {
    // The session prefix is fixed, so this fits only a GUI whose session begins with "session-".
    // Slot and takeover are passed as ready JSON, "null" for no takeover.
    return R"({"decision":")" + std::string(decision) + R"(","helperBootEpoch":)" + std::to_string(kEpoch) +
           R"(,"reason":")" + std::string(reason) + R"(","request":{"generation":1,"ownerPid":)" +
           std::to_string(g.pid) + R"(,"ownerStartTime":)" + std::to_string(g.start_time) +
           R"(,"sessionPrefix":"session-"},"route":"owner-start","slot":)" + std::string(slot) +
           R"(,"status":"failedSlotOccupied","terminations":{"identityUnavailable":null,"stop":null,"takeover":)" +
           std::string(takeover) + "}}";
  }
};

TEST_F(OwnerStartGate, AStaleCoreThatIsStillThereBlocksTheSpawn) {
  struct Case {
    const char* what;
    // Applied to the stale core's pid once the process exists and before the request is sent.
    std::function<void(FakeProcesses&, std::uint32_t)> make;
    const char* reason;
    // Tells a core that could not be verified, which gets no kill call, from one that was verified
    // as ours and got exactly one.
    std::size_t terminations;
  };
  const Case cases[] = {
      {"not even openable",
       [](FakeProcesses& p, std::uint32_t pid) {
         // Denies the three rights together, so the process can be neither identified nor waited
         // for.
         p.deny_open(pid, os::ProcessAccess::synchronize | os::ProcessAccess::query_limited |
                              os::ProcessAccess::terminate);
       },
       "unverifiable", 0},
      {"its image path unreadable",
       [](FakeProcesses& p, std::uint32_t pid) { p.fail(FakeProcesses::Op::image_path, pid, fakes::access_denied()); },
       "unverifiable", 0},
      {"ours, but it will not die", [](FakeProcesses& p, std::uint32_t pid) { p.never_exits(pid); },
       "exitNotConfirmed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = gui();
    const auto stale = left_over();
    c.make(processes, stale.process.pid);
    EXPECT_EQ(start(naming(a, 1, stale)), refused(c.reason));
    // The slot is empty and there was no takeover, so the stale core is the only thing that held
    // the spawn back.
    EXPECT_EQ(record(), record_of("Spawn", c.reason, a, R"({"state":"empty"})", "null"));
    EXPECT_TRUE(processes.creations().empty());
    EXPECT_TRUE(processes.is_running(stale.process.pid));
    EXPECT_EQ(processes.terminations(stale.process.pid), c.terminations);
    EXPECT_FALSE(slot_owner());
    // The generation counts as seen, but nothing is retired. A later attempt with generation 1 is
    // therefore not stale.
    EXPECT_EQ(ledger(a), (slot::LedgerEntry{1, 0}));
    // Removes the injected failures before the next case adds its own stale core.
    processes.clear_failures();
  }
}

TEST_F(OwnerStartGate, ASpawnCalledForOnlyByTheSecondArbitrationFindsTheStaleCoreUnexamined) {
  const auto a = gui();
  ASSERT_EQ(start_answer(a, 1).status, OwnerStatus::started);
  const auto a_core = processes.creations()[0].pid;
  // The name has to begin with "session-", because record_of expects that prefix.
  const auto b = gui("session-B");
  const auto stale = left_over();
  // A's process is seen running at B's first look at the slot (busy: nothing is reclaimed) and
  // gone at the second (a takeover): each look opens A once.
  processes.fail_nth_for(FakeProcesses::Op::open, a.pid, 2, fakes::no_such_process());

  // The second arbitration allows the takeover, but the stale core was skipped at the first. It
  // counts as unverifiable, as nothing is known about it.
  EXPECT_EQ(start(naming(b, 1, stale)), refused("unverifiable"));
  EXPECT_EQ(record(), record_of("TakeOver", "unverifiable", b, R"({"state":"empty"})",
                                R"({"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"confirmedExit"}})"));
  EXPECT_FALSE(processes.is_running(a_core)) << "the superseded core goes first";
  EXPECT_TRUE(processes.is_running(stale.process.pid));
  EXPECT_EQ(processes.terminations(stale.process.pid), 0u) << "never examined, so never terminated";
  EXPECT_EQ(processes.creations().size(), 1u);
  EXPECT_FALSE(slot_owner());
  // The takeover retired A's generation 1 before the spawn was blocked.
  EXPECT_EQ(ledger(a), (slot::LedgerEntry{1, 1}));
}

// Spelled out in full, unlike the constant used in the earlier hash test, so a change to the
// wording is noticed here. The final newline is part of the logged line.
constexpr char kHashDeadlineText[] =
    "[ipc-out] [w4b] owner-start: core hash exceeded 1200ms budget -- answering from the real slot state without "
    "spawning\n";

// The hash may take 1200 ms or whatever is left of the request's 2400 ms, whichever is less. One
// case is made for each limit.
TEST_F(OwnerStartGate, TheDigestCheckGetsTwelveHundredMillisecondsAtMost) {
  struct Case {
    const char* what;
    // Time that passes before the hash budget is cut, and while the hash runs.
    std::chrono::milliseconds before_budget;
    std::chrono::milliseconds during_hash;
  };
  // The first: 2400 ms remain, and a hash that ends 1300 ms in is too late. The second: 900 ms
  // remain, a hash that ends 1000 ms later is too late as well, and the line still says 1200.
  const Case cases[] = {{"more than the cap remains", 0ms, 1300ms}, {"less than the cap remains", 1500ms, 1000ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = gui();
    // The log keeps the lines of the first case, so the second one has to count from what is
    // already there.
    const auto lines_before = log.recent_lines_snapshot();
    const auto logged_before = std::count(lines_before.begin(), lines_before.end(), std::string(kHashDeadlineText));
    auto gate = files.block_reads(kCore);
    // The request's first two reads of the clock: its start, then the hash budget.
    const auto reads = clock.monotonic_reads();
    // Moves the clock at the moment of the second read, so the 1500 ms pass after the request has
    // started and before its budget is worked out. That leaves 900.
    if (c.before_budget > 0ms) clock.advance_at_read(reads + 2, c.before_budget);
    auto answered = std::async(std::launch::async, [&] { return start(a, 1); });
    // While the request waits for its digest, the time passes; the hash ends (the gate opens)
    // only after that: a longer budget would take its digest and go on to start a core.
    clock.wait_for_waiters(1);
    clock.advance(c.during_hash);
    // Real time, only to keep a failing test from hanging. A failure here does not leave the test,
    // so the gate below still opens and the request can finish; the future from std::async waits
    // for its thread when it is destroyed.
    EXPECT_EQ(answered.wait_for(10s), std::future_status::ready) << "the wait outlived its budget";
    gate->open();
    EXPECT_EQ(test::get_within(answered, "the start's answer"), R"({"actualSha256":"","helperBootEpoch":)" + std::to_string(kEpoch) +
                                  R"(,"reason":"hashDeadlineExceeded","status":"failedSlotEmpty"})");
    const auto lines = log.recent_lines_snapshot();
    // Exactly one line more, with the same text in both cases, even though the second had only 900
    // ms.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kHashDeadlineText)), logged_before + 1);
    EXPECT_EQ(decision().decision, "PreSlotRefusal");
    EXPECT_TRUE(processes.creations().empty());
  }
}

}  // namespace
}  // namespace velaxis::hub
