#pragma once

#include <chrono>

#include "hub/procedures/owner_answer.h"
#include "hub/procedures/owner_deps.h"
#include "hub/procedures/owner_params.h"

namespace velaxis::hub {

inline constexpr std::chrono::milliseconds kOwnerStopDeadline{1600};
// The owner's core is terminated within what remains of the deadline, clamped to these.
inline constexpr std::chrono::milliseconds kOwnerStopBudgetMin{300};
inline constexpr std::chrono::milliseconds kOwnerStopBudgetMax{1500};
inline constexpr std::chrono::milliseconds kOwnerStopReclaimBudget{1200};

// `/owner-stop`: stops the core only for the GUI process and session that own it; with an empty
// slot, reclaims a named core once it is proved to be ours. Every decision but an epoch mismatch
// retires the requester's generation; every answer is followed by its decision record. Blocks
// for up to about the deadline: call it on the blocking pool.
OwnerAnswer owner_stop(const OwnerDeps& deps, const OwnerStopParams& request);

}  // namespace velaxis::hub
