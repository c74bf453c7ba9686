/*
 * Turns the JSON body of an owner-protocol reply into typed values and into advice for the GUI.
 * decode_owner_answer reads the text through the Record below and keeps status and reason as the
 * words that were sent. status_of and reason_of map those words to enums on demand through two
 * tables, and next_step combines both enums into one action. A word missing from its table becomes
 * an UNKNOWN value, not an error, so the caller can still see the word itself.
 */
#include "guikit/answer.h"

#include <array>
#include <tuple>
#include <utility>

#include "json/read.h"
#include "json/record.h"

namespace velaxis::json {

// Must stand before decode_owner_answer, whose json::read<OwnerAnswer> needs this specialization.
// The keys are the wire names and differ from the members, as helperBootEpoch does from
// helper_boot_epoch, so a member can be renamed freely but a key cannot.
template <>
struct Record<guikit::OwnerAnswer> {
  static constexpr std::string_view name = "OwnerAnswer";
  static constexpr auto fields = std::tuple{
      field("status", &guikit::OwnerAnswer::status),
      field("helperBootEpoch", &guikit::OwnerAnswer::helper_boot_epoch),
      field("reason", &guikit::OwnerAnswer::reason),
      field("core", &guikit::OwnerAnswer::core),
      field("idempotent", &guikit::OwnerAnswer::idempotent),
      field("sessionId", &guikit::OwnerAnswer::session_id),
      field("error", &guikit::OwnerAnswer::error),
      field("osErrorCode", &guikit::OwnerAnswer::os_error_code),
      field("actualSha256", &guikit::OwnerAnswer::actual_sha256),
      field("staleCoreDisposition", &guikit::OwnerAnswer::stale_core_disposition)};
};

}  // namespace velaxis::json

namespace velaxis::guikit {

namespace {

// The count is part of the type. An entry beyond it does not compile, while a count set too high
// leaves pairs with an empty word at the end, which an empty status would then match.
constexpr std::array<std::pair<std::string_view, vx_gui_status>, 12> kStatuses{{
    {"started", VX_GUI_STATUS_STARTED},
    {"busy", VX_GUI_STATUS_BUSY},
    {"staleRejected", VX_GUI_STATUS_STALE_REJECTED},
    {"epochMismatch", VX_GUI_STATUS_EPOCH_MISMATCH},
    {"failedSlotOccupied", VX_GUI_STATUS_FAILED_SLOT_OCCUPIED},
    {"failedSlotEmpty", VX_GUI_STATUS_FAILED_SLOT_EMPTY},
    {"stopped", VX_GUI_STATUS_STOPPED},
    {"failed", VX_GUI_STATUS_FAILED},
    {"notRunning", VX_GUI_STATUS_NOT_RUNNING},
    {"reclaimed", VX_GUI_STATUS_RECLAIMED},
    {"mismatch", VX_GUI_STATUS_MISMATCH},
    {"notPermitted", VX_GUI_STATUS_NOT_PERMITTED},
}};

// Kept apart from kStatuses because "reclaimed" is a word in both and maps to a different enum in
// each.
constexpr std::array<std::pair<std::string_view, vx_gui_reason>, 17> kReasons{{
    {"requesterNotAlive", VX_GUI_REASON_REQUESTER_NOT_ALIVE},
    {"hashDeadlineExceeded", VX_GUI_REASON_HASH_DEADLINE_EXCEEDED},
    {"hashIoError", VX_GUI_REASON_HASH_IO_ERROR},
    {"hashMismatch", VX_GUI_REASON_HASH_MISMATCH},
    {"sameGenerationDifferentSession", VX_GUI_REASON_SAME_GENERATION_DIFFERENT_SESSION},
    {"terminateNotConfirmed", VX_GUI_REASON_TERMINATE_NOT_CONFIRMED},
    {"notOurCore", VX_GUI_REASON_NOT_OUR_CORE},
    {"unverifiable", VX_GUI_REASON_UNVERIFIABLE},
    {"exitNotConfirmed", VX_GUI_REASON_EXIT_NOT_CONFIRMED},
    {"spawnFailed", VX_GUI_REASON_SPAWN_FAILED},
    {"spawnIdentityUnavailable", VX_GUI_REASON_SPAWN_IDENTITY_UNAVAILABLE},
    {"helperTaskJoinFailed", VX_GUI_REASON_HELPER_TASK_JOIN_FAILED},
    {"reclaimed", VX_GUI_REASON_RECLAIMED},
    {"notFound", VX_GUI_REASON_NOT_FOUND},
    {"peerUnknown", VX_GUI_REASON_PEER_UNKNOWN},
    {"otherUser", VX_GUI_REASON_OTHER_USER},
    {"generationOutOfRange", VX_GUI_REASON_GENERATION_OUT_OF_RANGE},
}};

}  // namespace

std::expected<OwnerAnswer, std::string> decode_owner_answer(std::string_view body) {
  auto answer = json::read<OwnerAnswer>(body);
  if (!answer) return std::unexpected(answer.error().message);
  // json::read has an error type of its own, so the value is moved into a new expected instead of
  // returning answer itself.
  return std::move(*answer);
}

// Compares exactly, case included: "busy" gives VX_GUI_STATUS_BUSY, "Busy" gives
// VX_GUI_STATUS_UNKNOWN.
vx_gui_status status_of(std::string_view word) {
  for (const auto& [text, status] : kStatuses) {
    if (text == word) return status;
  }
  return VX_GUI_STATUS_UNKNOWN;
}

// Keeps two cases apart: no reason sent gives NONE, a reason that is not in the table gives
// UNKNOWN. next_step treats them differently after a failure.
vx_gui_reason reason_of(const std::optional<std::string>& word) {
  if (!word) return VX_GUI_REASON_NONE;
  for (const auto& [text, reason] : kReasons) {
    if (text == *word) return reason;
  }
  return VX_GUI_REASON_UNKNOWN;
}

vx_gui_next_step next_step(const OwnerAnswer& answer) {
  const auto reason = reason_of(answer.reason);
  switch (status_of(answer.status)) {
    case VX_GUI_STATUS_STARTED:
    case VX_GUI_STATUS_STOPPED:
    case VX_GUI_STATUS_NOT_RUNNING:
    case VX_GUI_STATUS_RECLAIMED:
      return VX_GUI_NEXT_DONE;
    // An immediate retry can succeed because Client::send has by then taken over the epoch carried
    // in the answer.
    case VX_GUI_STATUS_EPOCH_MISMATCH:
      return VX_GUI_NEXT_RETRY_NOW;
    case VX_GUI_STATUS_BUSY:
    case VX_GUI_STATUS_MISMATCH:
      return VX_GUI_NEXT_OTHER_OWNER;
    case VX_GUI_STATUS_STALE_REJECTED:
      // Another session of this very process holds the generation: two sessions in one process.
      return reason == VX_GUI_REASON_SAME_GENERATION_DIFFERENT_SESSION ? VX_GUI_NEXT_OTHER_OWNER
                                                                       : VX_GUI_NEXT_NEW_GENERATION;
    case VX_GUI_STATUS_NOT_PERMITTED:
      return VX_GUI_NEXT_GIVE_UP;
    case VX_GUI_STATUS_FAILED_SLOT_OCCUPIED:
    case VX_GUI_STATUS_FAILED_SLOT_EMPTY:
    case VX_GUI_STATUS_FAILED:
      switch (reason) {
        // A core still dying, a hash still running, a worker that failed, a core left without
        // owner (the next start replaces it): all pass.
        case VX_GUI_REASON_HASH_DEADLINE_EXCEEDED:
        case VX_GUI_REASON_TERMINATE_NOT_CONFIRMED:
        case VX_GUI_REASON_EXIT_NOT_CONFIRMED:
        case VX_GUI_REASON_UNVERIFIABLE:
        case VX_GUI_REASON_HELPER_TASK_JOIN_FAILED:
        case VX_GUI_REASON_SPAWN_IDENTITY_UNAVAILABLE:
        case VX_GUI_REASON_NONE:
          return VX_GUI_NEXT_RETRY_LATER;
        // Reasons such as hashMismatch or spawnFailed land here, and so does a word that reason_of
        // does not know: a failure is retried just for the reasons listed above.
        default:
          return VX_GUI_NEXT_GIVE_UP;
      }
    // Named instead of a default label, so that a compiler that checks enum switches can point out
    // a status added later without a case.
    case VX_GUI_STATUS_UNKNOWN:
      break;
  }
  return VX_GUI_NEXT_GIVE_UP;
}

}  // namespace velaxis::guikit
