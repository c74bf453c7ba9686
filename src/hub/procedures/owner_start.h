#pragma once

#include <chrono>
#include <string_view>

#include "hub/procedures/owner_answer.h"
#include "hub/procedures/owner_deps.h"
#include "hub/procedures/owner_params.h"

namespace velaxis::hub {

// The whole of one request's work is bounded by this, fixed when it starts; every budget is cut
// from what remains of it.
inline constexpr std::chrono::milliseconds kOwnerStartDeadline{2400};
inline constexpr std::chrono::milliseconds kOwnerStartHashBudget{1200};
inline constexpr std::chrono::milliseconds kOwnerStartReclaimBudget{1200};
inline constexpr std::chrono::milliseconds kOwnerStartTakeoverBudget{1500};
// A new core whose creation time cannot be read is terminated within what remains, clamped.
inline constexpr std::chrono::milliseconds kUnidentifiableCoreBudgetMin{300};
inline constexpr std::chrono::milliseconds kUnidentifiableCoreBudgetMax{1500};

inline constexpr std::string_view kHashDeadlineLine =
    "[ipc-out] [w4b] owner-start: core hash exceeded 1200ms budget -- answering from the real slot state without "
    "spawning";

// `/owner-start`: decides whether the requester may have the core slot, and starts, keeps or
// refuses; every answer that is not "started" is followed by its decision record in the log. A
// refusal for the core's folders carries in "error" the sentence that names the folder.
// Blocks its thread for up to about the deadline (hash, reclaim, terminations): call it on the
// blocking pool.
OwnerAnswer owner_start(const OwnerDeps& deps, const OwnerStartParams& request);

}  // namespace velaxis::hub
