#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "hub/procedures/owner_answer.h"
#include "hub/procedures/owner_params.h"
#include "slot/core_slot.h"

namespace velaxis::hub {

// What one owner-start request may do with the slot, in the order of its codes 0 to 7.
enum class OwnerStartDecision { EpochMismatch, StaleRejected, IdempotentCurrent, StructuralReject, Busy, Spawn,
                                TakeOver, ReplaceV1 };

// The decision words of the log: "EpochMismatch", ..., "ReplaceV1".
std::string_view to_string(OwnerStartDecision decision) noexcept;

// Spawn, TakeOver and ReplaceV1: the decisions that put the requester's core in the slot in
// place of whatever core was there.
bool replaces_core(OwnerStartDecision decision) noexcept;

// The decision word of refusals made before the slot is arbitrated.
inline constexpr std::string_view kPreSlotRefusal = "PreSlotRefusal";

// Who may have the slot. Pure: the first rule that applies decides. Only the owner process of a
// running core gets anything while that owner is not known to be gone (an unknown liveness counts
// as present); a generation its process has surpassed, or one retired (0 always is), is stale.
OwnerStartDecision arbitrate_owner_start(const slot::SlotView& view, const OwnerStartParams& request,
                                         std::uint64_t epoch) noexcept;

// Whether a core runs in the slot, as examine_slot saw it.
enum class CoreInSlot : std::uint8_t { none, running };

// Whether the request named a stale core to reclaim.
enum class StaleCore : std::uint8_t { notNamed, named };

// The answer to a request refused before arbitration: "failedSlotOccupied" when a core runs or a
// stale core was named (that core was not looked at: "staleCoreDisposition" "notExamined"),
// otherwise "failedSlotEmpty". The digest and folder refusals add their own member.
OwnerAnswer pre_slot_refusal(CoreInSlot core, StaleCore stale, OwnerReason reason, std::uint64_t epoch);

}  // namespace velaxis::hub
