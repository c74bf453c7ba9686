#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "hub/procedures/owner_params.h"
#include "json/value.h"
#include "slot/core_slot.h"

namespace velaxis::hub {

// What one owner-start request may do with the slot, in the order of its codes 0 to 7.
enum class OwnerStartDecision { EpochMismatch, StaleRejected, IdempotentCurrent, StructuralReject, Busy, Spawn,
                                TakeOver, ReplaceV1 };

// The decision words of the log: "EpochMismatch", ..., "ReplaceV1".
std::string_view to_string(OwnerStartDecision decision) noexcept;

// The decision word of refusals made before the slot is arbitrated.
inline constexpr std::string_view kPreSlotRefusal = "PreSlotRefusal";

// Who may have the slot. Pure: the first rule that applies decides. Only the owner process of a
// running core gets anything while that owner is not known to be gone (an unknown liveness counts
// as present); a generation its process has surpassed, or one retired (0 always is), is stale.
OwnerStartDecision arbitrate_owner_start(const SlotView& view, const OwnerStartParams& request,
                                         std::uint64_t epoch) noexcept;

// An extra member of a refusal: the digest refusals add "actualSha256", the folder refusal "error".
struct ExtraMember {
  std::string_view name;
  json::Value value;
};

// The answer to a request refused before arbitration: "failedSlotOccupied" when a core runs or a
// stale core was named (that core was not looked at: "staleCoreDisposition" "notExamined"),
// otherwise "failedSlotEmpty".
json::Object pre_slot_refusal(bool child_live, bool stale_given, std::string_view reason, std::uint64_t epoch,
                              std::optional<ExtraMember> extra);

}  // namespace velaxis::hub
