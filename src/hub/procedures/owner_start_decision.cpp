/*
 * Settles who may have the core slot for an owner-start request by comparing a view of the slot,
 * the request and the boot epoch, without changing any of them. The rules run in a fixed order,
 * and later ones rely on what earlier ones ruled out. Refusals made before that stage get their
 * answer here too.
 */
#include "hub/procedures/owner_start_decision.h"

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

bool replaces_core(OwnerStartDecision decision) noexcept {
  return decision == OwnerStartDecision::Spawn || decision == OwnerStartDecision::TakeOver ||
         decision == OwnerStartDecision::ReplaceV1;
}

OwnerStartDecision arbitrate_owner_start(const slot::SlotView& view, const OwnerStartParams& request,
                                         std::uint64_t epoch) noexcept {
  const auto gen = request.owner_generation;
  if (request.expected_helper_boot_epoch != epoch) return OwnerStartDecision::EpochMismatch;
  // A generation equal to the highest seen still passes, so that a repeated start can be
  // recognised below; one equal to the highest retired does not. With 5 seen and 4 retired, 5 goes
  // on and 4 is stale.
  if (gen < view.ledger_entry.highest_seen || gen <= view.ledger_entry.highest_retired) {
    return OwnerStartDecision::StaleRejected;
  }
  const auto& owner = view.owner;
  // Past this block the owner exists, its core is live and it is not known to be gone, which the
  // dereferences below rely on.
  if (!owner || !view.child_live || owner->owner_liveness == process_identity::ProcessLiveness::gone) {
    if (!view.child_live) return OwnerStartDecision::Spawn;
    return owner ? OwnerStartDecision::TakeOver : OwnerStartDecision::ReplaceV1;
  }
  if (owner->owner_process != request.owner_process()) {
    return OwnerStartDecision::Busy;
  }
  if (gen < owner->generation) return OwnerStartDecision::StaleRejected;
  if (gen > owner->generation) return OwnerStartDecision::TakeOver;
  // Same process and same generation: the session alone tells a repeat from a conflict.
  return owner->session_id == request.session_id ? OwnerStartDecision::IdempotentCurrent
                                                 : OwnerStartDecision::StructuralReject;
}

OwnerAnswer pre_slot_refusal(CoreInSlot core, StaleCore stale, OwnerReason reason, std::uint64_t epoch) {
  const bool occupied = core == CoreInSlot::running || stale == StaleCore::named;
  auto answer =
      answer_with_reason(occupied ? OwnerStatus::failedSlotOccupied : OwnerStatus::failedSlotEmpty, epoch, reason);
  if (stale == StaleCore::named) answer.stale_core = StaleCoreInReply::notExamined;
  return answer;
}

}  // namespace velaxis::hub
