// The tool believes an answer on the service's port only when the port's listeners are all the
// running service's process; every other table is a row with the verdict it must give.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "port_check.h"

namespace {

using velaxis::ctl::check_port;
using velaxis::ctl::describe_holder;
using velaxis::ctl::PortHolder;
using velaxis::ctl::PortVerdict;

using velaxis::ctl::RunningService;

// Each row pairs a service state and a listener table with the answer expected for them. A null
// `described` leaves the wording unchecked, while `inferred` is compared on every row, so its
// default of false asserts that the verdict did not come by exclusion.
struct Case {
  const char* what;
  std::optional<RunningService> service;
  std::vector<PortHolder> holders;
  PortVerdict verdict;
  const char* described = nullptr;
  bool inferred = false;
};

// Both carry the pid of `kService` and differ only in the flag, so the two rows that pair them
// with a lone `kUnnamed` show that the flag alone decides between service and unattributed.
constexpr RunningService kAlive{1200, true};
constexpr RunningService kDead{1200, false};
const PortHolder kService{1200, "velaxis-helper.exe"};
// Pid 0 with an empty name is how a listener without a known owner appears in these tables.
const PortHolder kUnnamed{0, ""};
const PortHolder kUnnamedAnyAddress{0, "", true};

// In mixed tables the service's own listener does not settle the matter: beside pid 88 the verdict
// is foreign, beside an unnamed listener it is unattributed. The row with service pid 0 guards
// against a plain pid comparison, where 0 == 0 would pass the unnamed holder off as the service.
const Case kCases[] = {
    {"the running service listens", kAlive, {kService}, PortVerdict::service},
    {"nobody listens, service running", kAlive, {}, PortVerdict::nobody},
    {"nobody listens, service stopped", std::nullopt, {}, PortVerdict::nobody},
    {"another program while the service runs", kAlive, {{88, "python3.exe"}}, PortVerdict::foreign,
     "another program, pid 88 (python3.exe)"},
    {"a program while the service is stopped", std::nullopt, {{88, "python3.exe"}}, PortVerdict::foreign,
     "another program, pid 88 (python3.exe)"},
    {"a program whose name cannot be read", std::nullopt, {{88, ""}}, PortVerdict::foreign, "another program, pid 88"},
    {"the service and a second listener beside it", kAlive, {kService, {88, "x.exe"}}, PortVerdict::foreign,
     "another program, pid 88 (x.exe)"},
    // No owner in the table (Wine): the service by exclusion only.
    {"no owner named, one loopback listener, service alive", kAlive, {kUnnamed}, PortVerdict::service, nullptr, true},
    {"no owner named, the service's process is gone", kDead, {kUnnamed}, PortVerdict::unattributed,
     "a program the system does not name"},
    {"no owner named, service stopped", std::nullopt, {kUnnamed}, PortVerdict::unattributed,
     "a program the system does not name"},
    {"no owner named, two listeners", kAlive, {kUnnamed, kUnnamedAnyAddress}, PortVerdict::unattributed,
     "a program the system does not name"},
    {"no owner named, bound to every address", kAlive, {kUnnamedAnyAddress}, PortVerdict::unattributed,
     "a program the system does not name"},
    {"no owner named, and the SCM's pid is 0 too", RunningService{0, false}, {kUnnamed}, PortVerdict::unattributed,
     "a program the system does not name"},
    {"the service and an unnamed listener", kAlive, {kService, kUnnamed}, PortVerdict::unattributed,
     "a program the system does not name"},
};

TEST(PortCheck, GivesEachTableItsVerdict) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto check = check_port(c.service, c.holders);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.inferred, c.inferred);
    if (c.described != nullptr) {
      EXPECT_EQ(describe_holder(check), c.described);
    }
  }
}

TEST(PortCheck, AnUnreadableTableBelievesNothing) {
  // The table argument can hold an error instead of holders. The service is given as alive so that
  // a running process alone cannot turn a failed read into a service verdict. The error text joins
  // the system's message and its code, here 87.
  const auto check = check_port(kAlive, std::unexpected(velaxis::os::make_os_error(87, "The parameter is incorrect.")));
  EXPECT_EQ(check.verdict, PortVerdict::unreadable);
  EXPECT_EQ(check.error, "The parameter is incorrect. (os error 87)");
}

}  // namespace
