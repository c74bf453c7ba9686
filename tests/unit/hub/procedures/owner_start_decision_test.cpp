/*
 * Tests two functions that work on plain values, without processes or files: the arbitration that
 * picks a decision from the slot's state and a start request, and the builder of answers for
 * starts refused before arbitration. The first test is a table in which several rules often apply
 * at once, so it fixes their order as well as their results. The second compares whole JSON texts,
 * which also fixes which members are left out.
 */
#include "hub/procedures/owner_start_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/writer.h"

namespace velaxis::hub {
namespace {

using D = OwnerStartDecision;
using L = process_identity::ProcessLiveness;

// The helper's own boot epoch. A request that expects another value, such as 4004, is turned away
// before its generation is considered.
constexpr std::uint64_t kEpoch = 4000;
// The requester is identified by this pid together with kMyStart. Changing either one in the
// slot's owner makes it a different process.
constexpr std::uint32_t kMe = 100;
constexpr std::uint64_t kMyStart = 7000;

// The generation given here is the running owner's, separate from the highest seen and highest
// retired numbers in the slot view.
slot::OwnerView owner_view(std::uint32_t pid, std::uint64_t start, std::uint64_t gen, L liveness,
                     std::string session = "s") {
  return slot::OwnerView{std::move(session), pid, start, gen, liveness};
}

TEST(ArbitrateOwnerStart, FirstRuleThatAppliesDecides) {
  struct Case {
    const char* what;
    slot::SlotView view;
    std::uint64_t gen;
    std::uint64_t epoch;
    std::string session;
    D expected;
  };
  // The last pair in each view is the highest generation seen, then the highest retired. A request
  // is stale below the first or at or below the second: with {5, 0}, 4 is stale and 5 is not; with
  // {3, 5}, 5 is stale and 6 is not. So 0 is stale even against {0, 0}.
  const Case cases[] = {
      {"another epoch, even before a stale generation", {false, std::nullopt, {9, 9}}, 1, kEpoch + 4, "s",
       D::EpochMismatch},
      {"generation 0 on an empty slot is always stale", {false, std::nullopt, {0, 0}}, 0, kEpoch, "s",
       D::StaleRejected},
      {"below the highest seen", {false, std::nullopt, {5, 0}}, 4, kEpoch, "s", D::StaleRejected},
      {"equal to the highest seen is not stale", {false, std::nullopt, {5, 0}}, 5, kEpoch, "s", D::Spawn},
      {"equal to the highest retired", {false, std::nullopt, {3, 5}}, 5, kEpoch, "s", D::StaleRejected},
      {"above the highest retired", {false, std::nullopt, {3, 5}}, 6, kEpoch, "s", D::Spawn},
      {"stale beats a running owner's busy",
       {true, owner_view(kMe + 4, 1, 1, L::alive), {0, 2}}, 2, kEpoch, "s", D::StaleRejected},
      {"no live core, someone else's owner record", {false, owner_view(kMe + 4, 1, 9, L::alive), {}}, 1, kEpoch, "s",
       D::Spawn},
      {"live core without owner", {true, std::nullopt, {}}, 1, kEpoch, "s", D::ReplaceV1},
      {"live core whose owner is gone", {true, owner_view(kMe + 4, 1, 9, L::gone), {}}, 1, kEpoch, "s", D::TakeOver},
      {"owner of unknown liveness counts as present", {true, owner_view(kMe + 4, 1, 9, L::unknown), {}}, 1, kEpoch,
       "s", D::Busy},
      {"another process owns a live core", {true, owner_view(kMe + 4, kMyStart, 1, L::alive), {}}, 5, kEpoch, "s",
       D::Busy},
      {"same pid, another creation time", {true, owner_view(kMe, kMyStart + 1, 1, L::alive), {}}, 5, kEpoch, "s",
       D::Busy},
      {"the owner with a lower generation", {true, owner_view(kMe, kMyStart, 5, L::alive), {}}, 4, kEpoch, "s",
       D::StaleRejected},
      {"the owner with a higher generation", {true, owner_view(kMe, kMyStart, 5, L::alive), {}}, 6, kEpoch, "s",
       D::TakeOver},
      {"the owner again, same generation and session", {true, owner_view(kMe, kMyStart, 5, L::alive), {}}, 5, kEpoch,
       "s", D::IdempotentCurrent},
      {"the owner of unknown liveness again", {true, owner_view(kMe, kMyStart, 5, L::unknown), {}}, 5, kEpoch, "s",
       D::IdempotentCurrent},
      {"same generation, session differs by case", {true, owner_view(kMe, kMyStart, 5, L::alive), {}}, 5, kEpoch, "S",
       D::StructuralReject},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The request always comes from the same process; only session, generation and expected epoch
    // vary by case.
    OwnerStartParams request;
    request.session_id = c.session;
    request.owner_pid = kMe;
    request.owner_start_time = kMyStart;
    request.owner_generation = c.gen;
    request.expected_helper_boot_epoch = c.epoch;
    // Comparing the names makes a failure print the decision instead of a raw enum value.
    EXPECT_EQ(to_string(arbitrate_owner_start(c.view, request, kEpoch)), to_string(c.expected));
  }
}

TEST(PreSlotRefusal, StatusFollowsTheSlotAndTheStaleCoreMembersComeInByteOrder) {
  struct Case {
    CoreInSlot core;
    StaleCore stale;
    // Empty leaves the member out of the JSON, while an empty string is written as
    // "actualSha256":"".
    std::optional<std::string> actual_sha256;  // what a digest refusal adds
    std::string json;
  };
  // In the third case the slot holds no core, yet the status is failedSlotOccupied, because a
  // named stale core that was not examined may still be running.
  const Case cases[] = {
      {CoreInSlot::none, StaleCore::notNamed, std::nullopt,
       R"({"helperBootEpoch":8,"reason":"requesterNotAlive","status":"failedSlotEmpty"})"},
      {CoreInSlot::running, StaleCore::notNamed, std::nullopt,
       R"({"helperBootEpoch":8,"reason":"requesterNotAlive","status":"failedSlotOccupied"})"},
      {CoreInSlot::none, StaleCore::named, "",
       R"({"actualSha256":"","helperBootEpoch":8,"reason":"requesterNotAlive","staleCoreDisposition":"notExamined","status":"failedSlotOccupied"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto answer = pre_slot_refusal(c.core, c.stale, OwnerReason::requesterNotAlive, 8);
    // The builder does not take the digest; it is set on the finished answer before the JSON is
    // written.
    answer.actual_sha256 = c.actual_sha256;
    EXPECT_EQ(json::write(json::Value(answer_json(answer))).value(), c.json);
  }
}

}  // namespace
}  // namespace velaxis::hub
