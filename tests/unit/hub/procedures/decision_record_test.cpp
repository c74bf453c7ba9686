/*
 * Builds one full decision record, turns it into JSON and compares the text, so both the member
 * names and their order are pinned. Variants of the same record cover the spawn error and the slot
 * states; where only a few members matter, the text is read back through read_decision instead.
 * The last test sends the record through a log channel over fakes and checks the line that comes
 * out.
 */
#include "hub/procedures/decision_record.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_threads.h"
#include "json/writer.h"
#include "log/channel.h"
#include "logged_decision.h"

namespace velaxis::hub {
namespace {

// A stop record with an owned slot. Reason, spawn error and the other two terminations are left
// unset, so the tests can see how absent values are written.
DecisionRecord sample_record() {
  DecisionRecord r;
  r.route = "owner-stop";
  r.decision = "Stop";
  r.status = OwnerStatus::stopped;
  // Longer than the prefix on purpose: the JSON must show only "session-", the first 8 characters.
  r.session_id = "session-abcdefgh";
  r.owner_pid = 4242;
  r.owner_start_time = 133'400'000'000'000'000ULL;
  r.generation = 9;
  r.boot_epoch = 1234567890123456;
  // The third value is the effectiveBudget in the JSON, here 1500.
  r.stop = process_identity::TerminationOutcome{process_identity::KillCall::accepted(),
                                                process_identity::Terminal::confirmed_exit(), 1500};
  // The slot carries a session prefix that is already cut, unlike the request's full session_id
  // above.
  r.slot = slot::SlotOwned{4242, 133'400'000'000'000'000ULL, "session-", 9, 88, 133'500'000'000'000'000ULL};
  return r;
}

// Fails the test through value() if the record cannot be written.
std::string text_of(const DecisionRecord& r) { return json::write(json::Value(decision_record_json(r))).value(); }

// Unset values are written in two ways: reason and the unused terminations appear as null, while
// spawnError is left out altogether.
TEST(DecisionRecordJson, MembersInByteOrderNullTerminationsAndNoSpawnErrorMember) {
  EXPECT_EQ(text_of(sample_record()),
            R"j({"decision":"Stop","helperBootEpoch":1234567890123456,"reason":null,)j"
            R"j("request":{"generation":9,"ownerPid":4242,"ownerStartTime":133400000000000000,"sessionPrefix":"session-"},)j"
            R"j("route":"owner-stop",)j"
            R"j("slot":{"corePid":88,"coreStartTime":133500000000000000,"generation":9,"ownerPid":4242,)j"
            R"j("ownerStartTime":133400000000000000,"sessionPrefix":"session-","state":"owned"},)j"
            R"j("status":"stopped",)j"
            R"j("terminations":{"identityUnavailable":null,)j"
            R"j("stop":{"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"confirmedExit"}},)j"
            R"j("takeover":null}})j");
}

TEST(DecisionRecordJson, SpawnErrorAndReasonWhenRecordedAndEachSlotState) {
  auto r = sample_record();
  r.reason = OwnerReason::spawnFailed;
  // Once set, spawnError appears between slot and status, where byte order puts it.
  r.spawn_error = DecisionSpawnError{"The system cannot find the file specified. (os error 2)", 2, 3};
  r.slot = slot::SlotOwnerlessChild{96};
  EXPECT_EQ(text_of(r),
            R"j({"decision":"Stop","helperBootEpoch":1234567890123456,"reason":"spawnFailed",)j"
            R"j("request":{"generation":9,"ownerPid":4242,"ownerStartTime":133400000000000000,"sessionPrefix":"session-"},)j"
            R"j("route":"owner-stop","slot":{"childPid":96,"state":"ownerlessChild"},)j"
            R"j("spawnError":{"message":"The system cannot find the file specified. (os error 2)","osCode":2,"spawnMs":3},)j"
            R"j("status":"stopped",)j"
            R"j("terminations":{"identityUnavailable":null,)j"
            R"j("stop":{"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"confirmedExit"}},)j"
            R"j("takeover":null}})j");

  // With neither an OS code nor a spawn time, both have to read back as absent rather than as 0.
  r.spawn_error = DecisionSpawnError{"nul byte found in provided data", std::nullopt, std::nullopt};
  r.slot = slot::SlotNotExamined{};
  const auto refused = testing::read_decision(text_of(r));
  EXPECT_EQ(refused.slot.state, "notExamined");
  EXPECT_EQ(refused.spawn_error,
            (testing::LoggedSpawnError{"nul byte found in provided data", std::nullopt, std::nullopt}));
  r.slot = slot::SlotEmpty{};
  // An empty slot has a state and no childPid, so a pid left over from the earlier variant would
  // fail here.
  EXPECT_EQ(testing::read_decision(text_of(r)).slot, (testing::LoggedSlot{"empty", std::nullopt}));
}

TEST(LogOwnerDecision, OneCompactLineWithItsTag) {
  fakes::FakeFiles files;
  fakes::FakeClock clock;
  log::LogFile file(files, clock, std::nullopt);
  fakes::FakeThreads threads;
  log::LogChannel channel(file, threads);
  log_owner_decision(channel, sample_record());
  // The channel's own recent lines are enough to check the output; the file is not read.
  const auto lines = channel.recent_lines_snapshot();
  ASSERT_EQ(lines.size(), 1u);
  // The recent lines keep each message with its LF.
  EXPECT_EQ(lines[0], "[ipc-out] [w4b-owner] " + text_of(sample_record()) + "\n");
}

}  // namespace
}  // namespace velaxis::hub
