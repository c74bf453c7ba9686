/*
 * Forms the answer and the log line for an owner task that did not complete; the caller passes the
 * answer's status on to the line, so both agree.
 */
#include "hub/binding/owner_join_failure.h"

namespace velaxis::hub {

OwnerAnswer join_failure_answer(std::string_view route, std::uint64_t epoch) {
  // Every route name but exactly "owner-stop" gets the occupied-slot status.
  const auto status = route == "owner-stop" ? OwnerStatus::failed : OwnerStatus::failedSlotOccupied;
  return answer_with_reason(status, epoch, OwnerReason::helperTaskJoinFailed);
}

std::string join_failure_line(std::string_view route, OwnerStatus status) {
  return "[ipc-out] [w4b] " + std::string(route) + ": blocking task did not complete; answering " +
         std::string(to_string(status));
}

}  // namespace velaxis::hub
