#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hub/procedures/owner_answer.h"

namespace velaxis::hub {

// The answer when an owner request's decision task failed or was dropped: "failed" for
// owner-stop, "failedSlotOccupied" for owner-start (the slot is as the task left it, which the
// client cannot know), reason "helperTaskJoinFailed".
OwnerAnswer join_failure_answer(std::string_view route, std::uint64_t epoch);

// "[ipc-out] [w4b] {route}: blocking task did not complete; answering {status}".
std::string join_failure_line(std::string_view route, OwnerStatus status);

}  // namespace velaxis::hub
