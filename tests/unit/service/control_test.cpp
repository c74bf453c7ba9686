#include "service/control.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "recording_reporter.h"

namespace velaxis::service {
namespace {

using testing::Journal;
using testing::RecordingReporter;

// The handler with its process-wide partners: a status handle, the stop slot holding one run's
// sender, and a pass that notes when it runs.
struct HandlerFixture {
  explicit HandlerFixture(bool with_handle = true, std::set<std::uint32_t> failing_states = {}) {
    if (with_handle) status.set(std::make_unique<RecordingReporter>(journal, std::move(failing_states)));
    auto [sender, r] = StopSignal::create();
    slot.put(std::move(sender));
    receiver.emplace(std::move(r));
  }

  std::uint32_t control(std::uint32_t code) {
    return handle_control(code, ControlTargets{status, slot, [this] { journal->note("pass"); }});
  }

  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  StatusHandle status;
  StopSenderSlot slot;
  std::optional<StopSignal::Receiver> receiver;
};

struct Row {
  std::uint32_t code;
  std::uint32_t result;
  std::vector<std::string> events;  // in order
  bool stops;
};

// Every row of the handler's table, and a sample of the codes it does not implement.
const Row kTable[] = {
    {1, 0, {"report 3"}, true},           // Stop
    {15, 0, {"pass", "report 3"}, true},  // Preshutdown: the pass before stop-pending
    {4, 0, {}, false},                    // Interrogate: answered without a report
    {5, 120, {}, false},                  // Shutdown: the service takes Preshutdown instead
    {2, 120, {}, false},                  // Pause
    {3, 120, {}, false},                  // Continue
    {6, 120, {}, false},                  // Param change
    {11, 120, {}, false},                 // Netbind disable
    {13, 120, {}, false},                 // Power event
    {14, 120, {}, false},                 // Session change
    {16, 120, {}, false},                 // Time change
    {32, 120, {}, false},                 // Trigger event
    {128, 120, {}, false},                // user-defined codes
    {200, 120, {}, false},
    {255, 120, {}, false},
};

TEST(ServiceControlHandler, AnswersEachControlAsItsTableRowSays) {
  for (const Row& row : kTable) {
    SCOPED_TRACE("control " + std::to_string(row.code));
    HandlerFixture f;
    EXPECT_EQ(f.control(row.code), row.result);
    EXPECT_EQ(f.journal->events(), row.events);
    EXPECT_EQ(f.receiver->given(), row.stops);
  }
}

TEST(ServiceControlHandler, StopPendingReportCarriesExactFields) {
  HandlerFixture f;
  f.control(control::kStop);
  ASSERT_EQ(f.journal->reports().size(), 1u);
  EXPECT_EQ(f.journal->reports()[0], (ServiceStatus{0x10, 3, 0, 0, 0, 0, 5000}));
}

TEST(ServiceControlHandler, SecondStopReportsAgainButSignalsOnce) {
  HandlerFixture f;
  EXPECT_EQ(f.control(control::kStop), 0u);
  EXPECT_TRUE(f.receiver->given());
  EXPECT_EQ(f.control(control::kStop), 0u);
  EXPECT_EQ(f.journal->events(), (std::vector<std::string>{"report 3", "report 3"}));
  EXPECT_TRUE(f.receiver->given());
  EXPECT_FALSE(f.slot.take().has_value());
}

TEST(ServiceControlHandler, StopAfterPreshutdownRunsNoSecondPass) {
  HandlerFixture f;
  f.control(control::kPreshutdown);
  f.control(control::kStop);
  EXPECT_EQ(f.journal->events(), (std::vector<std::string>{"pass", "report 3", "report 3"}));
}

TEST(ServiceControlHandler, StopBeforeRegistrationStillSignalsWithoutReporting) {
  HandlerFixture f(/*with_handle=*/false);
  EXPECT_EQ(f.control(control::kStop), 0u);
  EXPECT_TRUE(f.receiver->given());
  EXPECT_TRUE(f.journal->events().empty());
}

TEST(ServiceControlHandler, FailedStopPendingReportStillSignals) {
  HandlerFixture f(/*with_handle=*/true, /*failing_states=*/{3});
  EXPECT_EQ(f.control(control::kStop), 0u);
  EXPECT_TRUE(f.receiver->given());
}

TEST(ServiceControlHandler, PassThatThrowsStillStops) {
  HandlerFixture f;
  auto code = handle_control(control::kPreshutdown,
                             ControlTargets{f.status, f.slot, [] { throw std::runtime_error("pass failed"); }});
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(f.journal->events(), (std::vector<std::string>{"report 3"}));
  EXPECT_TRUE(f.receiver->given());
}

TEST(ServiceControlHandler, PreshutdownWithoutPassStops) {
  HandlerFixture f;
  EXPECT_EQ(handle_control(control::kPreshutdown, ControlTargets{f.status, f.slot, {}}), 0u);
  EXPECT_EQ(f.journal->events(), (std::vector<std::string>{"report 3"}));
  EXPECT_TRUE(f.receiver->given());
}

}  // namespace
}  // namespace velaxis::service
