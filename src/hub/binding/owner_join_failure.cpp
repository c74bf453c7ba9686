#include "hub/binding/owner_join_failure.h"

namespace velaxis::hub {

namespace {

std::string_view join_failure_status(std::string_view route) {
  return route == "owner-stop" ? "failed" : "failedSlotOccupied";
}

}  // namespace

json::Object join_failure_body(std::string_view route, std::uint64_t epoch) {
  return json::Object{
      {"helperBootEpoch", epoch},
      {"reason", "helperTaskJoinFailed"},
      {"status", join_failure_status(route)},
  };
}

std::string join_failure_line(std::string_view route, std::string_view status) {
  return "[ipc-out] [w4b] " + std::string(route) + ": blocking task did not complete; answering " +
         std::string(status);
}

}  // namespace velaxis::hub
