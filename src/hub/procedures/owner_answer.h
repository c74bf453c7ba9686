#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "hub/procedures/admission_refusal.h"
#include "json/value.h"
#include "process_identity/core_identity.h"
#include "process_identity/reclaim_stale_core.h"

namespace velaxis::hub {

// The status words of the owner answers.
enum class OwnerStatus : std::uint8_t {
  started,
  stopped,
  notRunning,
  reclaimed,
  mismatch,
  busy,
  epochMismatch,
  staleRejected,
  failedSlotOccupied,
  failedSlotEmpty,
  failed,
  notPermitted,
};

// The word itself: "started", "failedSlotOccupied", ...
std::string_view to_string(OwnerStatus status) noexcept;

// The reason words the owner procedures give of their own; a named stale core's disposition and
// the gate's refusal are reasons too, with the words of their own enums.
enum class OwnerReason : std::uint8_t {
  requesterNotAlive,
  hashDeadlineExceeded,
  hashIoError,
  hashMismatch,
  coreFolderUnsafe,  // a genuine core refused for the folders it would run from
  sameGenerationDifferentSession,
  terminateNotConfirmed,
  spawnFailed,
  spawnIdentityUnavailable,
  helperTaskJoinFailed,
};

std::string_view to_string(OwnerReason reason) noexcept;

using AnswerReason = std::variant<OwnerReason, process_identity::StaleCoreDisposition, AdmissionRefusal>;

std::string_view to_string(const AnswerReason& reason) noexcept;

// Whether the reply carries "reason" (null when the answer has none). The decision record
// always does; owner-stop tells its reason to the record alone except for a reclaim.
enum class ReasonInReply : std::uint8_t { omitted, shown };

// "staleCoreDisposition": only a refusal before arbitration names it, and then the named core
// was not looked at.
enum class StaleCoreInReply : std::uint8_t { omitted, notExamined };

// "error": null, or the sentence that says what failed.
struct ErrorMember {
  std::optional<std::string> sentence;
  friend bool operator==(const ErrorMember&, const ErrorMember&) = default;
};

// "core", "idempotent", "sessionId": what a "started" answer hands the owner.
struct StartedCore {
  process_identity::CoreIdentity core;
  bool idempotent = false;
  std::string session_id;
  friend bool operator==(const StartedCore&, const StartedCore&) = default;
};

// One answer of /owner-start or /owner-stop (or of the gate in front of them), typed. The reply
// and the decision record are both rendered from it, so they cannot disagree.
struct OwnerAnswer {
  OwnerStatus status = OwnerStatus::failed;
  std::uint64_t helper_boot_epoch = 0;
  std::optional<AnswerReason> reason;
  ReasonInReply reason_in_reply = ReasonInReply::omitted;
  std::optional<StartedCore> started;
  std::optional<ErrorMember> error;
  std::optional<std::uint32_t> os_error_code;
  std::optional<std::string> actual_sha256;
  StaleCoreInReply stale_core = StaleCoreInReply::omitted;

  friend bool operator==(const OwnerAnswer&, const OwnerAnswer&) = default;
};

// An answer whose reply shows its reason.
OwnerAnswer answer_with_reason(OwnerStatus status, std::uint64_t epoch, std::optional<AnswerReason> reason);

// The reply's value object: members in byte order of their names.
json::Object answer_json(const OwnerAnswer& answer);

}  // namespace velaxis::hub
