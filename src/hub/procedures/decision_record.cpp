/*
 * Turns one owner-protocol decision into one log line. log_owner_decision has decision_record_json
 * build a value object from the record, writes that as text and passes it to the sink behind the
 * prefix. Most members are present in every record, with null for what did not happen, while the
 * spawn error and the peer are added afterwards only when the record has them.
 */
#include "hub/procedures/decision_record.h"

#include "json/writer.h"
#include "slot/session_prefix.h"

namespace velaxis::hub {

namespace {

// Keeps the three members of "terminations" in place whatever happened: a gate refusal, which
// terminates nothing, logs all three as null.
json::Value termination_value(const std::optional<process_identity::TerminationOutcome>& outcome) {
  if (!outcome) return nullptr;
  return process_identity::termination_outcome_json(*outcome);
}

}  // namespace

json::Object decision_record_json(const DecisionRecord& record) {
  json::Object object{
      {"decision", record.decision},
      {"helperBootEpoch", record.boot_epoch},
      {"reason", record.reason ? json::Value(to_string(*record.reason)) : json::Value(nullptr)},
      {"request", json::Object{
                      {"generation", record.generation},
                      {"ownerPid", record.owner_pid},
                      {"ownerStartTime", record.owner_start_time},
                      {"sessionPrefix", slot::session_prefix(record.session_id)},
                  }},
      {"route", record.route},
      {"slot", slot::slot_snapshot_json(record.slot)},
      {"status", to_string(record.status)},
      {"terminations", json::Object{
                           {"identityUnavailable", termination_value(record.identity_unavailable)},
                           {"stop", termination_value(record.stop)},
                           {"takeover", termination_value(record.takeover)},
                       }},
  };
  if (const auto& spawn = record.spawn_error) {
    object.set("spawnError", json::Object{
                                 {"message", spawn->message},
                                 {"osCode", json::Value(spawn->os_code)},
                                 {"spawnMs", json::Value(spawn->spawn_ms)},
                             });
  }
  // Two levels of absence: owner-start leaves the peer unset and its records have no "peerPid",
  // while the gate sets one even when it learned no pid, which gives null.
  if (const auto& peer = record.peer) object.set("peerPid", json::Value(peer->pid));
  return object;
}

void log_owner_decision(log::Sink& log, const DecisionRecord& record) {
  auto text = json::write(json::Value(decision_record_json(record)));
  if (!text) return;
  log.write(std::string(kDecisionLogPrefix) + *text);
}

}  // namespace velaxis::hub
