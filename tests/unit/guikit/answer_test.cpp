/*
 * Feeds JSON bodies to decode_owner_answer and checks the typed answer that comes back.
 * Well-formed bodies are built as json::Object and written by text(), malformed ones are raw
 * literals. A table pairs each body with its expected C enum values, and a single test walks it:
 * status_of and reason_of map the decoded words, while next_step takes the whole answer because
 * one status can call for different steps. The remaining tests pin number precision, optional
 * members and the form of the error text.
 */
#include "guikit/answer.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/value.h"
#include "json/writer.h"

namespace velaxis::guikit {
namespace {

// This is 2^63 - 4. Read through a double it would round to 2^63, so the epoch check made for each
// table row also catches lost bits.
constexpr std::uint64_t kEpoch = 0x7FFF'FFFF'FFFF'FFFCULL;  // the largest epoch the service makes
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// `o` must be writable as JSON, since the result is dereferenced without a check.
std::string text(const json::Object& o) { return *json::write(o); }

// Both numbers sit at the top of their types, so a narrower or signed member on the way would
// show. The raw string holds single backslashes, which the JSON writer has to escape and the
// decoder has to restore.
json::Object core_object() {
  return {{"canonicalPath", R"(\\?\C:\Velaxis\core.exe)"}, {"pid", kU32Max}, {"startTime", kU64Max}};
}

// One row: the text as received and what it must decode to. `next` follows from status and reason
// together: "failed" with "notOurCore" gives up, but with "unverifiable" it retries later.
struct Case {
  std::string body;
  vx_gui_status status;
  vx_gui_reason reason;
  vx_gui_next_step next;
};

// Every (status, reason) pair either route can answer, built as the service builds them.
std::vector<Case> every_answer() {
  // Without a reason the member is left out altogether. The first "staleRejected" row writes it as
  // an explicit null instead, and both forms must read as VX_GUI_REASON_NONE.
  auto with = [](std::string status, std::optional<std::string> reason) {
    json::Object o{{"helperBootEpoch", kEpoch}, {"status", status}};
    if (reason) o.set("reason", *reason);
    return text(o);
  };
  // The reason can turn the step: "staleRejected" alone asks for a new generation, while
  // "sameGenerationDifferentSession" means another owner has it. The last row holds words the
  // decoder does not know; they must still decode, as UNKNOWN with give up, and not fail as a
  // malformed body.
  std::vector<Case> cases = {
      {with("epochMismatch", std::nullopt), VX_GUI_STATUS_EPOCH_MISMATCH, VX_GUI_REASON_NONE, VX_GUI_NEXT_RETRY_NOW},
      {with("busy", std::nullopt), VX_GUI_STATUS_BUSY, VX_GUI_REASON_NONE, VX_GUI_NEXT_OTHER_OWNER},
      {text({{"helperBootEpoch", kEpoch}, {"reason", nullptr}, {"status", "staleRejected"}}),
       VX_GUI_STATUS_STALE_REJECTED, VX_GUI_REASON_NONE, VX_GUI_NEXT_NEW_GENERATION},
      {with("staleRejected", "sameGenerationDifferentSession"), VX_GUI_STATUS_STALE_REJECTED,
       VX_GUI_REASON_SAME_GENERATION_DIFFERENT_SESSION, VX_GUI_NEXT_OTHER_OWNER},
      {with("stopped", std::nullopt), VX_GUI_STATUS_STOPPED, VX_GUI_REASON_NONE, VX_GUI_NEXT_DONE},
      {with("failed", std::nullopt), VX_GUI_STATUS_FAILED, VX_GUI_REASON_NONE, VX_GUI_NEXT_RETRY_LATER},
      {with("notRunning", std::nullopt), VX_GUI_STATUS_NOT_RUNNING, VX_GUI_REASON_NONE, VX_GUI_NEXT_DONE},
      {with("reclaimed", "reclaimed"), VX_GUI_STATUS_RECLAIMED, VX_GUI_REASON_RECLAIMED, VX_GUI_NEXT_DONE},
      {with("notRunning", "notFound"), VX_GUI_STATUS_NOT_RUNNING, VX_GUI_REASON_NOT_FOUND, VX_GUI_NEXT_DONE},
      {with("failed", "notOurCore"), VX_GUI_STATUS_FAILED, VX_GUI_REASON_NOT_OUR_CORE, VX_GUI_NEXT_GIVE_UP},
      {with("failed", "unverifiable"), VX_GUI_STATUS_FAILED, VX_GUI_REASON_UNVERIFIABLE, VX_GUI_NEXT_RETRY_LATER},
      {with("failed", "exitNotConfirmed"), VX_GUI_STATUS_FAILED, VX_GUI_REASON_EXIT_NOT_CONFIRMED,
       VX_GUI_NEXT_RETRY_LATER},
      {with("failed", "helperTaskJoinFailed"), VX_GUI_STATUS_FAILED, VX_GUI_REASON_HELPER_TASK_JOIN_FAILED,
       VX_GUI_NEXT_RETRY_LATER},
      {with("mismatch", std::nullopt), VX_GUI_STATUS_MISMATCH, VX_GUI_REASON_NONE, VX_GUI_NEXT_OTHER_OWNER},
      {with("notPermitted", "otherUser"), VX_GUI_STATUS_NOT_PERMITTED, VX_GUI_REASON_OTHER_USER, VX_GUI_NEXT_GIVE_UP},
      {with("notPermitted", "peerUnknown"), VX_GUI_STATUS_NOT_PERMITTED, VX_GUI_REASON_PEER_UNKNOWN,
       VX_GUI_NEXT_GIVE_UP},
      {with("notPermitted", "generationOutOfRange"), VX_GUI_STATUS_NOT_PERMITTED,
       VX_GUI_REASON_GENERATION_OUT_OF_RANGE, VX_GUI_NEXT_GIVE_UP},
      {with("someNewWord", "anotherNewWord"), VX_GUI_STATUS_UNKNOWN, VX_GUI_REASON_UNKNOWN, VX_GUI_NEXT_GIVE_UP},
  };
  // A reason with its expected enum value and step; the loops below supply the status.
  struct Refusal {
    std::string reason;
    vx_gui_reason word;
    vx_gui_next_step next;
  };
  // Crossed with both slot statuses, these four reasons give eight rows. The step depends on the
  // reason alone: "hashMismatch" gives up whether the slot is occupied or empty.
  const Refusal pre_slot[] = {
      {"requesterNotAlive", VX_GUI_REASON_REQUESTER_NOT_ALIVE, VX_GUI_NEXT_GIVE_UP},
      {"hashDeadlineExceeded", VX_GUI_REASON_HASH_DEADLINE_EXCEEDED, VX_GUI_NEXT_RETRY_LATER},
      {"hashIoError", VX_GUI_REASON_HASH_IO_ERROR, VX_GUI_NEXT_GIVE_UP},
      {"hashMismatch", VX_GUI_REASON_HASH_MISMATCH, VX_GUI_NEXT_GIVE_UP},
  };
  for (const auto& r : pre_slot) {
    for (const auto& [status, word] : {std::pair{"failedSlotOccupied", VX_GUI_STATUS_FAILED_SLOT_OCCUPIED},
                                       std::pair{"failedSlotEmpty", VX_GUI_STATUS_FAILED_SLOT_EMPTY}}) {
      cases.push_back({text({{"actualSha256", std::string(64, 'a')},
                             {"helperBootEpoch", kEpoch},
                             {"reason", r.reason},
                             {"staleCoreDisposition", "notExamined"},
                             {"status", status}}),
                       word, r.word, r.next});
    }
  }
  // Of these reasons only "notOurCore" gives up; the others may clear by themselves, so they retry
  // later. `error` is an explicit null in each body and must not disturb the decoding.
  const Refusal occupied[] = {
      {"terminateNotConfirmed", VX_GUI_REASON_TERMINATE_NOT_CONFIRMED, VX_GUI_NEXT_RETRY_LATER},
      {"notOurCore", VX_GUI_REASON_NOT_OUR_CORE, VX_GUI_NEXT_GIVE_UP},
      {"unverifiable", VX_GUI_REASON_UNVERIFIABLE, VX_GUI_NEXT_RETRY_LATER},
      {"exitNotConfirmed", VX_GUI_REASON_EXIT_NOT_CONFIRMED, VX_GUI_NEXT_RETRY_LATER},
      {"spawnIdentityUnavailable", VX_GUI_REASON_SPAWN_IDENTITY_UNAVAILABLE, VX_GUI_NEXT_RETRY_LATER},
      {"helperTaskJoinFailed", VX_GUI_REASON_HELPER_TASK_JOIN_FAILED, VX_GUI_NEXT_RETRY_LATER},
  };
  for (const auto& r : occupied) {
    cases.push_back({text({{"error", nullptr}, {"helperBootEpoch", kEpoch}, {"reason", r.reason},
                           {"status", "failedSlotOccupied"}}),
                     VX_GUI_STATUS_FAILED_SLOT_OCCUPIED, r.word, r.next});
  }
  // The same reason as in the occupied list, now with an empty slot and a non-null `error`: the
  // step stays retry later.
  cases.push_back({text({{"error", "spawnIdentityUnavailable"}, {"helperBootEpoch", kEpoch},
                         {"reason", "spawnIdentityUnavailable"}, {"status", "failedSlotEmpty"}}),
                   VX_GUI_STATUS_FAILED_SLOT_EMPTY, VX_GUI_REASON_SPAWN_IDENTITY_UNAVAILABLE,
                   VX_GUI_NEXT_RETRY_LATER});
  // Here `error` is free text and `osErrorCode` is present; the expected enum value still comes
  // from `reason`.
  cases.push_back({text({{"error", "The system cannot find the file specified. (os error 2)"},
                         {"helperBootEpoch", kEpoch},
                         {"osErrorCode", std::int64_t{2}},
                         {"reason", "spawnFailed"},
                         {"status", "failedSlotEmpty"}}),
                   VX_GUI_STATUS_FAILED_SLOT_EMPTY, VX_GUI_REASON_SPAWN_FAILED, VX_GUI_NEXT_GIVE_UP});
  // `idempotent` must not change the outcome: true and false both mean done.
  for (const bool idempotent : {false, true}) {
    cases.push_back({text({{"core", core_object()},
                           {"helperBootEpoch", kEpoch},
                           {"idempotent", idempotent},
                           {"sessionId", "s"},
                           {"status", "started"}}),
                     VX_GUI_STATUS_STARTED, VX_GUI_REASON_NONE, VX_GUI_NEXT_DONE});
  }
  return cases;
}

TEST(GuikitAnswer, EveryAnswerIsDecodedWithWhatToDoNext) {
  for (const auto& c : every_answer()) {
    // The trace prints the body of the row that fails, as the rows have no names. A body that does
    // not decode ends the test at once, because the checks after it read the answer.
    SCOPED_TRACE(c.body);
    const auto answer = decode_owner_answer(c.body);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(status_of(answer->status), c.status);
    EXPECT_EQ(reason_of(answer->reason), c.reason);
    EXPECT_EQ(next_step(*answer), c.next);
    EXPECT_EQ(answer->helper_boot_epoch, kEpoch);
  }
}

TEST(GuikitAnswer, SixtyFourBitMembersKeepEveryBit) {
  const auto answer = decode_owner_answer(text({{"core", core_object()},
                                                {"helperBootEpoch", kEpoch},
                                                {"idempotent", true},
                                                {"sessionId", "gui-7"},
                                                {"status", "started"}}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->core, (CoreIdentity{kU32Max, kU64Max, R"(\\?\C:\Velaxis\core.exe)"}));
  EXPECT_EQ(answer->idempotent, true);
  EXPECT_EQ(answer->session_id, "gui-7");
  // One below 2^53 + 1 is where a double starts to round: the neighbours must stay apart.
  for (const std::uint64_t epoch : {std::uint64_t{0}, std::uint64_t{(1ULL << 53) + 1}, kEpoch, kU64Max}) {
    // As a double, 2^53 + 1 (9007199254740993) would come back as 9007199254740992, and the
    // largest value as 2^64, which no longer fits. Zero is in the list because it is a real epoch
    // and must not be taken for a missing one.
    const auto a = decode_owner_answer(text({{"helperBootEpoch", epoch}, {"status", "busy"}}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->helper_boot_epoch, epoch);
  }
}

TEST(GuikitAnswer, TheOsErrorCodeAndTheDigestAreKept) {
  const auto answer = decode_owner_answer(text({{"actualSha256", ""},
                                                {"error", nullptr},
                                                {"helperBootEpoch", kEpoch},
                                                {"osErrorCode", std::int64_t{-2147024891}},
                                                {"reason", "hashIoError"},
                                                {"status", "failedSlotEmpty"}}));
  ASSERT_TRUE(answer) << answer.error();
  // The code has to stay signed: the same 32 bits read as unsigned would be 2147942405.
  EXPECT_EQ(answer->os_error_code, -2147024891);
  EXPECT_EQ(answer->actual_sha256, "");
  // An explicit null reads as no value, not as an empty text.
  EXPECT_EQ(answer->error, std::nullopt);
}

TEST(GuikitAnswer, WhatIsNoAnswerIsRefusedWithTheReadersMessage) {
  // In order: no input, no status, a status of the wrong type, text after the object, a negative
  // epoch, an epoch of 2^64 (one more than fits), a repeated member, and a core without its path.
  const std::string_view bodies[] = {
      "", "{}", R"({"status":1})", R"({"status":"busy"} x)", R"({"status":"busy","helperBootEpoch":-4})",
      R"({"status":"busy","helperBootEpoch":18446744073709551616})", R"({"status":"busy","status":"busy"})",
      R"({"status":"started","core":{"pid":1,"startTime":2}})"};
  for (const auto body : bodies) {
    SCOPED_TRACE(body);
    const auto answer = decode_owner_answer(body);
    ASSERT_FALSE(answer);
    // Only the position part of the message is checked, so its wording can change as long as it
    // still says where reading stopped.
    EXPECT_NE(answer.error().find(" at line "), std::string::npos) << answer.error();
  }
}

}  // namespace
}  // namespace velaxis::guikit
