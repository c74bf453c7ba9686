#include "hub/procedures/owner_start_decision.h"

#include <string>

namespace velaxis::hub {

std::string_view to_string(OwnerStartDecision decision) noexcept {
  switch (decision) {
    case OwnerStartDecision::EpochMismatch: return "EpochMismatch";
    case OwnerStartDecision::StaleRejected: return "StaleRejected";
    case OwnerStartDecision::IdempotentCurrent: return "IdempotentCurrent";
    case OwnerStartDecision::StructuralReject: return "StructuralReject";
    case OwnerStartDecision::Busy: return "Busy";
    case OwnerStartDecision::Spawn: return "Spawn";
    case OwnerStartDecision::TakeOver: return "TakeOver";
    case OwnerStartDecision::ReplaceV1: return "ReplaceV1";
  }
  return "";
}

OwnerStartDecision arbitrate_owner_start(const SlotView& view, const OwnerStartParams& request,
                                         std::uint64_t epoch) noexcept {
  const auto gen = request.owner_generation;
  if (request.expected_helper_boot_epoch != epoch) return OwnerStartDecision::EpochMismatch;
  if (gen < view.ledger_entry.highest_seen || gen <= view.ledger_entry.highest_retired) {
    return OwnerStartDecision::StaleRejected;
  }
  const auto& owner = view.owner;
  if (!owner || !view.child_live || owner->owner_liveness == owner::ProcessLiveness::gone) {
    if (!view.child_live) return OwnerStartDecision::Spawn;
    return owner ? OwnerStartDecision::TakeOver : OwnerStartDecision::ReplaceV1;
  }
  if (owner->owner_process != request.owner_process()) {
    return OwnerStartDecision::Busy;
  }
  if (gen < owner->generation) return OwnerStartDecision::StaleRejected;
  if (gen > owner->generation) return OwnerStartDecision::TakeOver;
  return owner->session_id == request.session_id ? OwnerStartDecision::IdempotentCurrent
                                                 : OwnerStartDecision::StructuralReject;
}

json::Object pre_slot_refusal(bool child_live, bool stale_given, std::string_view reason, std::uint64_t epoch,
                              std::optional<ExtraMember> extra) {
  json::Object answer{
      {"helperBootEpoch", epoch},
      {"reason", reason},
      {"status", (child_live || stale_given) ? "failedSlotOccupied" : "failedSlotEmpty"},
  };
  if (stale_given) answer.set("staleCoreDisposition", "notExamined");
  if (extra) answer.set(std::string(extra->name), std::move(extra->value));
  return answer;
}

}  // namespace velaxis::hub
