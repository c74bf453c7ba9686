/*
 * Tests the check that decides whether the process behind a TCP connection may act for the GUI
 * process a request names as its owner, and the gate that turns a refusal into an answer and a log
 * record. World pairs a fake process table with a fake connection table. A case arranges both,
 * gets the ends of a connection, and hands them with the claim to admit_owner_request, whose
 * verdict holds an optional refusal and, when the table named one, the peer's pid. The last test
 * goes through OwnerAdmission instead and reads what reached the log channel.
 */
#include "hub/procedures/owner_admission.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_tcp_peers.h"
#include "fakes/fake_threads.h"
#include "fakes/system_error.h"
#include "hub/procedures/decision_record.h"
#include "json/writer.h"
#include "log/channel.h"
#include "log/file.h"
#include "logged_decision.h"

namespace velaxis::hub {
namespace {

using fakes::FakeProcesses;
using fakes::FakeTcpPeers;
using Refusal = AdmissionRefusal;

// Other processes are created at this time plus 5 or 9, so none of them can match the claim by
// creation time.
constexpr std::uint64_t kGuiStart = 133'400'000'000'000'000ULL;
constexpr std::uint64_t kEpoch = 77;
// A user SID set on a process to make it belong to someone other than the owner's user.
constexpr char kOtherUser[] = "S-1-5-21-1-2-3-1002";

// A GUI process (the claimed owner) and the connection table the requests come through.
struct World {
  // The claimed owner exists before any case changes the world, so a case can make it unreadable,
  // replace it or forget it.
  World() { gui = processes.add_process(kGuiStart, R"(C:\gui.exe)"); }

  // The claim keeps kGuiStart even after a case gives the pid to another process. That mismatch is
  // how a gone owner is told from a new process under the same pid.
  OwnerClaim claim(std::uint64_t generation = 1) const { return OwnerClaim{"session-A-0123", gui, kGuiStart, generation}; }
  AdmissionVerdict admit(const os::TcpEnds& ends, std::uint64_t generation = 1) {
    // trust_unreported is read at the time of the call, so a case may still change it while it
    // prepares the connection.
    return admit_owner_request(AdmissionDeps{peers, processes, trust_unreported}, claim(generation), ends);
  }

  FakeProcesses processes;
  FakeTcpPeers peers;
  std::uint32_t gui = 0;
  // When true, a connection that the table lists without an owning pid is admitted instead of
  // refused as peerUnknown.
  bool trust_unreported = false;
};

TEST(OwnerAdmission, OnlyTheOwnerOrAProcessOfItsUserMaySpeakForIt) {
  struct Case {
    const char* what;
    // Sets the world up and gives the connection the request comes on.
    std::function<os::TcpEnds(World&)> connection;
    // Empty means the request is admitted.
    std::optional<Refusal> refusal;
    bool peer_named;  // the verdict names the peer's pid
  };
  const Case cases[] = {
      {"the claimed owner itself", [](World& w) { return w.peers.add(w.gui); }, std::nullopt, true},
      {"the owner itself, its token unreadable",
       [](World& w) {
         // The owner speaks for itself, so its user is not needed: the request passes although
         // reading the user fails.
         w.processes.fail(FakeProcesses::Op::user, w.gui, fakes::access_denied());
         return w.peers.add(w.gui);
       },
       std::nullopt, true},
      {"another process of the owner's user",
       [](World& w) { return w.peers.add(w.processes.add_process(kGuiStart + 5, R"(C:\helper.exe)")); }, std::nullopt,
       true},
      {"another user's process",
       [](World& w) {
         // The later creation time makes this a process distinct from the owner, so the outcome
         // depends on comparing the two users.
         const auto attacker = w.processes.add_process(kGuiStart + 5, R"(C:\Users\eve\x.exe)");
         w.processes.set_user(attacker, kOtherUser);
         return w.peers.add(attacker);
       },
       Refusal::otherUser, true},
      {"a process of another user holding a gone owner's pid",
       [](World& w) {
         // The pid stays the same but the creation time becomes kGuiStart + 9, which no longer
         // fits the claim. The claimed owner therefore counts as gone, and the request goes on as
         // it does for an owner that has exited.
         w.processes.replace_pid(w.gui, kGuiStart + 9, R"(C:\Users\eve\x.exe)");
         w.processes.set_user(w.gui, kOtherUser);
         return w.peers.add(w.gui);
       },
       std::nullopt, true},
      {"a peer whose user cannot be read",
       [](World& w) {
         const auto other = w.processes.add_process(kGuiStart + 5, R"(C:\x.exe)");
         // The peer is not the owner, so its user has to be compared. A user that cannot be read
         // is refused as peerUnknown, not as otherUser, because nothing was proved.
         w.processes.fail(FakeProcesses::Op::user, other, fakes::access_denied());
         return w.peers.add(other);
       },
       Refusal::peerUnknown, true},
      {"a peer that cannot be opened",
       [](World& w) {
         const auto other = w.processes.add_process(kGuiStart + 5, R"(C:\x.exe)");
         w.processes.deny_open(other, os::ProcessAccess::query_limited);
         return w.peers.add(other);
       },
       Refusal::peerUnknown, true},
      {"an owner whose user cannot be read",
       [](World& w) {
         // The same failure as in the second case, but now the peer is another process, so the
         // owner's user is needed and the request is refused.
         w.processes.fail(FakeProcesses::Op::user, w.gui, fakes::access_denied());
         return w.peers.add(w.processes.add_process(kGuiStart + 5, R"(C:\x.exe)"));
       },
       Refusal::peerUnknown, true},
      {"an owner that cannot be opened",
       [](World& w) {
         w.processes.deny_open(w.gui, os::ProcessAccess::query_limited);
         return w.peers.add(w.processes.add_process(kGuiStart + 5, R"(C:\x.exe)"));
       },
       Refusal::peerUnknown, true},
      {"an owner that no longer runs goes on to its procedure",
       [](World& w) {
         // With no owner left there is no user to compare with, so even another user's process is
         // admitted here.
         w.processes.forget_pid(w.gui);
         const auto attacker = w.processes.add_process(kGuiStart + 5, R"(C:\x.exe)");
         w.processes.set_user(attacker, kOtherUser);
         return w.peers.add(attacker);
       },
       std::nullopt, true},
      {"no matching entry in the table", [](World& w) { return w.peers.unlisted(); }, Refusal::peerUnknown, false},
      {"the table cannot be read",
       [](World& w) {
         // The connection is added before the table is made to fail, so the ends are valid and
         // only the lookup goes wrong.
         auto ends = w.peers.add(w.gui);
         w.peers.fail(fakes::general_failure());
         return ends;
       },
       Refusal::peerUnknown, false},
      {"listed without an owner", [](World& w) { return w.peers.add_unowned(); }, Refusal::peerUnknown, false},
      {"listed without an owner, in a build that trusts that",
       [](World& w) {
         w.trust_unreported = true;
         return w.peers.add_unowned();
       },
       std::nullopt, false},
      {"a connection that changed hands while its process was opened",
       [](World& w) {
         const auto attacker = w.processes.add_process(kGuiStart + 5, R"(C:\x.exe)");
         // The first reading names the GUI and the second names the other process. The pid could
         // have been opened for a connection it no longer owns, so both readings must agree.
         w.peers.change_owner_after(1, attacker);
         return w.peers.add(w.gui);
       },
       Refusal::peerUnknown, true},
      {"an owner named at the first reading and not at the second",
       [](World& w) {
         // The peer's pid is still in the verdict, since the first reading gave one.
         w.peers.change_owner_after(1, std::nullopt);
         return w.peers.add(w.gui);
       },
       Refusal::peerUnknown, true},
      {"the same, in a build that trusts an unnamed owner (Wine does this)",
       [](World& w) {
         w.trust_unreported = true;
         // Here an unnamed owner at the second reading does not contradict the first one, so the
         // GUI is admitted.
         w.peers.change_owner_after(1, std::nullopt);
         return w.peers.add(w.gui);
       },
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh world for each case keeps injected failures and changed pids from reaching the next.
    World w;
    const auto ends = c.connection(w);
    const auto verdict = w.admit(ends);
    EXPECT_EQ(verdict.refusal, c.refusal);
    EXPECT_EQ(verdict.peer_pid.has_value(), c.peer_named);
    // Every path, refusals included, must close the process handles it opened.
    EXPECT_EQ(w.processes.open_handles(), 0u);
  }
}

TEST(OwnerAdmission, AGenerationFromTwoToThe53IsRefusedEvenFromTheOwner) {
  struct Case {
    std::uint64_t generation;
    std::optional<Refusal> refusal;
  };
  // The limit itself is the first refused value: one below it passes, and so does 0, which this
  // check leaves to the later arbitration.
  const Case cases[] = {
      {0, std::nullopt},
      {kGenerationLimit - 1, std::nullopt},
      {kGenerationLimit, Refusal::generationOutOfRange},
      {UINT64_MAX, Refusal::generationOutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.generation);
    World w;
    EXPECT_EQ(w.admit(w.peers.add(w.gui), c.generation).refusal, c.refusal);
  }
  // Who asks is decided first: another user's process is told that, whatever its generation.
  World w;
  // This request is wrong in two ways, by user and by generation, so the reason returned shows
  // which check comes first.
  const auto attacker = w.processes.add_process(kGuiStart + 5, R"(C:\x.exe)");
  w.processes.set_user(attacker, kOtherUser);
  EXPECT_EQ(w.admit(w.peers.add(attacker), UINT64_MAX).refusal, Refusal::otherUser);
}

TEST(OwnerAdmission, ARefusalIsAnsweredAndItsRecordNamesThePeer) {
  World w;
  fakes::FakeFiles files;
  fakes::FakeClock clock;
  fakes::FakeThreads threads;  // the channel's worker; it ends with the channel, before this
  log::LogFile file{files, clock, std::nullopt};
  log::LogChannel log{file, threads};
  // The gate adds the log and the boot epoch to the plain check. The epoch, 77, appears in both
  // the answer and the record.
  const OwnerAdmission gate(AdmissionDeps{w.peers, w.processes, false}, log, kEpoch);

  // An empty result means the caller may go on. Admission writes no record, so the log holds only
  // refusals.
  EXPECT_EQ(gate.refuse("owner-start", w.claim(), w.peers.add(w.gui)), std::nullopt);
  EXPECT_TRUE(log.recent_lines_snapshot().empty());

  const auto attacker = w.processes.add_process(kGuiStart + 5, R"(C:\x.exe)");
  w.processes.set_user(attacker, kOtherUser);
  const auto refused = gate.refuse("owner-stop", w.claim(), w.peers.add(attacker));
  ASSERT_TRUE(refused);
  // The members come out in byte order, which the exact string comparison relies on.
  EXPECT_EQ(json::write(json::Value(answer_json(*refused))).value(),
            R"({"helperBootEpoch":77,"reason":"otherUser","status":"notPermitted"})");
  const auto unknown = gate.refuse("owner-start", w.claim(), w.peers.unlisted());
  ASSERT_TRUE(unknown);

  const auto lines = log.recent_lines_snapshot();
  ASSERT_EQ(lines.size(), 2u);
  // The session is logged only as its first eight characters: "session-A-0123" becomes "session-".
  // The slot is notExamined because the refusal comes before the slot is looked at.
  EXPECT_EQ(lines[0], R"([ipc-out] [w4b-owner] {"decision":"AdmissionRefusal","helperBootEpoch":77,"peerPid":)" +
                          std::to_string(attacker) + R"(,"reason":"otherUser","request":{"generation":1,"ownerPid":)" +
                          std::to_string(w.gui) + R"(,"ownerStartTime":)" + std::to_string(kGuiStart) +
                          R"(,"sessionPrefix":"session-"},"route":"owner-stop","slot":{"state":"notExamined"},"status":"notPermitted","terminations":{"identityUnavailable":null,"stop":null,"takeover":null}})"
                          "\n");
  // The prefix must be there before it is cut off, as the rest is parsed as JSON.
  ASSERT_TRUE(lines[1].starts_with(kDecisionLogPrefix)) << lines[1];
  const auto unlisted = testing::read_decision(std::string_view(lines[1]).substr(kDecisionLogPrefix.size()));
  // No table entry matched, so the record has no peer pid to show.
  EXPECT_EQ(std::tie(unlisted.decision, unlisted.peer_pid, unlisted.reason),
            std::tie("AdmissionRefusal", std::nullopt, "peerUnknown"));
}

}  // namespace
}  // namespace velaxis::hub
