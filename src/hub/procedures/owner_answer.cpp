/*
 * Gives the typed owner answers their words and their reply form. The to_string overloads name a
 * status or a reason, answer_with_reason builds an answer whose reply shows its reason, and
 * answer_json renders any answer, adding a member only where the answer calls for it.
 */
#include "hub/procedures/owner_answer.h"

#include <utility>

#include "hub/procedures/owner_params.h"

namespace velaxis::hub {

std::string_view to_string(OwnerStatus status) noexcept {
  switch (status) {
    case OwnerStatus::started: return "started";
    case OwnerStatus::stopped: return "stopped";
    case OwnerStatus::notRunning: return "notRunning";
    case OwnerStatus::reclaimed: return "reclaimed";
    case OwnerStatus::mismatch: return "mismatch";
    case OwnerStatus::busy: return "busy";
    case OwnerStatus::epochMismatch: return "epochMismatch";
    case OwnerStatus::staleRejected: return "staleRejected";
    case OwnerStatus::failedSlotOccupied: return "failedSlotOccupied";
    case OwnerStatus::failedSlotEmpty: return "failedSlotEmpty";
    case OwnerStatus::failed: return "failed";
    case OwnerStatus::notPermitted: return "notPermitted";
  }
  return "failed";
}

std::string_view to_string(OwnerReason reason) noexcept {
  switch (reason) {
    case OwnerReason::requesterNotAlive: return "requesterNotAlive";
    case OwnerReason::hashDeadlineExceeded: return "hashDeadlineExceeded";
    case OwnerReason::hashIoError: return "hashIoError";
    case OwnerReason::hashMismatch: return "hashMismatch";
    case OwnerReason::coreFolderUnsafe: return "coreFolderUnsafe";
    case OwnerReason::sameGenerationDifferentSession: return "sameGenerationDifferentSession";
    case OwnerReason::terminateNotConfirmed: return "terminateNotConfirmed";
    case OwnerReason::spawnFailed: return "spawnFailed";
    case OwnerReason::spawnIdentityUnavailable: return "spawnIdentityUnavailable";
    case OwnerReason::helperTaskJoinFailed: return "helperTaskJoinFailed";
  }
  return "";
}

std::string_view to_string(const AnswerReason& reason) noexcept {
  // The overload is picked by the type the variant holds. A new alternative needs a to_string of
  // its own: without one, the word would convert back to AnswerReason and this function would call
  // itself without end.
  return std::visit([](auto word) { return to_string(word); }, reason);
}

// An absent reason is a real case: owner-start passes nullopt for staleRejected, and the reply
// then has "reason" as null.
OwnerAnswer answer_with_reason(OwnerStatus status, std::uint64_t epoch, std::optional<AnswerReason> reason) {
  return OwnerAnswer{
      .status = status,
      .helper_boot_epoch = epoch,
      .reason = std::move(reason),
      .reason_in_reply = ReasonInReply::shown,
  };
}

json::Object answer_json(const OwnerAnswer& answer) {
  json::Object object{
      {"helperBootEpoch", answer.helper_boot_epoch},
      {"status", to_string(answer.status)},
  };
  // Owner-start's epochMismatch leaves this at omitted, so its reply is just "helperBootEpoch" and
  // "status".
  if (answer.reason_in_reply == ReasonInReply::shown) {
    object.set("reason", answer.reason ? json::Value(to_string(*answer.reason)) : json::Value(nullptr));
  }
  if (const auto& started = answer.started) {
    object.set("core", core_identity_json(started->core));
    object.set("idempotent", started->idempotent);
    object.set("sessionId", started->session_id);
  }
  // The outer optional decides whether the member exists, the inner one whether it is null. A
  // start blocked by a stale core sets the outer alone and replies "error": null. The two members
  // below have one level only and are left out when absent.
  if (const auto& error = answer.error) object.set("error", json::Value(error->sentence));
  if (answer.os_error_code) object.set("osErrorCode", *answer.os_error_code);
  if (answer.actual_sha256) object.set("actualSha256", *answer.actual_sha256);
  if (answer.stale_core == StaleCoreInReply::notExamined) object.set("staleCoreDisposition", "notExamined");
  return object;
}

}  // namespace velaxis::hub
