#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hub/procedures/owner_answer.h"
#include "json/value.h"
#include "log/sink.h"
#include "process_identity/termination_outcome.h"
#include "slot/slot_snapshot.h"

namespace velaxis::hub {

inline constexpr std::string_view kDecisionLogPrefix = "[ipc-out] [w4b-owner] ";

// A spawn error that owner-start recorded.
struct DecisionSpawnError {
  std::string message;
  std::optional<std::uint32_t> os_code;
  std::optional<std::uint64_t> spawn_ms;  // absent when no spawn was attempted
};

// The process at the other end of the request's connection, for a refusal that depends on it.
struct DecisionPeer {
  std::optional<std::uint32_t> pid;  // absent: it could not be determined
};

// One owner-protocol decision as the log records it.
struct DecisionRecord {
  std::string_view route;     // "owner-start" or "owner-stop"
  std::string_view decision;  // "TakeOver", "PreSlotRefusal", ...
  OwnerStatus status = OwnerStatus::failed;  // the answer's
  std::optional<AnswerReason> reason;         // the answer's, whether or not its reply shows it
  // The request.
  std::string session_id;
  std::uint32_t owner_pid = 0;
  std::uint64_t owner_start_time = 0;
  std::uint64_t generation = 0;
  std::uint64_t boot_epoch = 0;
  std::optional<process_identity::TerminationOutcome> takeover;
  std::optional<process_identity::TerminationOutcome> identity_unavailable;
  std::optional<process_identity::TerminationOutcome> stop;
  slot::SlotSnapshot slot;
  std::optional<DecisionSpawnError> spawn_error;
  std::optional<DecisionPeer> peer;  // "peerPid": a number, or null when unknown
};

// The record as a value object: members in byte order of their names; absent terminations are
// null, an absent spawn error or peer leaves out its member altogether.
json::Object decision_record_json(const DecisionRecord& record);

// Logs "[ipc-out] [w4b-owner] " followed by the compact JSON text. Never changes anything else;
// a record that cannot be written is not logged.
void log_owner_decision(log::Sink& log, const DecisionRecord& record);

}  // namespace velaxis::hub
