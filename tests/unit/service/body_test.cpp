/*
 * Runs the service body from registration to its last status report and checks the order of its
 * steps, the errors it returns and what its port answers. A stop goes through handle_control into
 * the status and slot that the fixture shares with the body, either during registration or while
 * it serves. The run that serves needs a second thread, because the body blocks until the stop;
 * the other runs end by themselves on the calling thread.
 */
#include "service/body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_threads.h"
#include "hub/binding/product_routes.h"
#include "log/sink.h"
#include "os/clock.h"
#include "recording_reporter.h"
#include "runtime/runtime.h"
#include "service/control.h"
#include "service/scm_log.h"
#include "support/http_get.h"

namespace velaxis::service {
namespace {

using testing::Journal;
using testing::RecordingReporter;
using namespace std::chrono_literals;

// The error text expected when the reporter refuses a state listed in failing_states.
const std::string kHandleInvalid = "The handle is invalid (os error 6)";

// Notes each message in the journal after its label, and keeps it for the /logs body.
class JournalSink final : public log::Sink {
 public:
  JournalSink(std::shared_ptr<Journal> journal, std::string label)
      : journal_(std::move(journal)), label_(std::move(label)) {}

  void write(std::string_view message) noexcept override {
    journal_->note(label_ + std::string(message));
    // The lock covers body_ alone, which a /logs request may read on a server thread while another
    // thread writes.
    std::lock_guard lock(mutex_);
    body_ += message;
    body_ += '\n';
  }

  // Returns a copy made under the lock, so the caller never holds a reference to text that is
  // still growing.
  std::string logs_body() const {
    std::lock_guard lock(mutex_);
    return body_;
  }

 private:
  std::shared_ptr<Journal> journal_;
  std::string label_;
  mutable std::mutex mutex_;
  std::string body_;
};

// One run of the body with fakes for the SCM (registration, reporter, process end) and the real
// runtime, server and route table. Every event goes into one journal so that order shows.
class ServiceBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = runtime::Runtime::create(2);
    // When creation fails this leaves runtime null, and TearDown still runs, which is why it tests
    // the pointer first.
    ASSERT_TRUE(created) << created.error();
    runtime = std::move(*created);
  }
  void TearDown() override {
    if (runtime) runtime->shutdown();
  }

  // Port 0 lets the system pick a free port, so runs do not collide; on_listening then hands over
  // the port that was bound.
  BodyDeps deps(std::uint16_t port = 0) {
    return BodyDeps{
        .runtime = *runtime,
        .clock = os::system_clock(),
        .stop_slot = slot,
        .status = status,
        .register_control_handler = [this]() -> os::Result<std::unique_ptr<StatusReporter>> {
          // Noted before any error is returned, so a failed registration shows in the journal too.
          journal->note("register");
          if (registration_error) return std::unexpected(*registration_error);
          // Sends the stop while the body is still registering, long before it reports Running.
          // The stop's sender must already be in the slot, or the signal would be lost.
          if (stop_at_registration) handle_control(control::kStop, ControlTargets{status, slot, {}});
          return std::make_unique<RecordingReporter>(journal, failing_states);
        },
        .log = log,
        .scm_log = scm_log,
        .terminate_unreportable = [this](std::string_view text) { journal->note("terminate " + std::string(text)); },
        .start_startup_probe = [this](runtime::Runtime& r) { journal->note(&r == runtime.get() ? "probe" : "probe?"); },
        .start_watchdog = [this](runtime::Runtime& r) { journal->note(&r == runtime.get() ? "watchdog" : "watchdog?"); },
        .build_route_table =
            [this](std::shared_ptr<const sync::OneShot<>>) {
              // The product's routes are built here, with /logs reading what the log sink has
              // kept, so a request sees the lines the body has logged so far.
              journal->note("routes");
              return std::make_shared<const http::RouteTable>(hub::build_product_routes(hub::ProductRouteDeps{
                  .expected_digest = std::string(64, 'a'),
                  .boot_epoch = 4,
                  .logs_body = [this] { return log.logs_body(); },
                  .log = log,
              }));
            },
        .port = port,
        .on_listening = [this](std::uint16_t bound) { listening_port = bound; },
        .run_identity = "version 9.8.7, pid 1234, boot epoch 4",
        .report_failure = &events,
    };
  }

  std::vector<std::string> scm_lines() {
    std::vector<std::string> lines;
    for (const auto& e : journal->events()) {
      // Drops the label "scm-log ", eight characters long, and keeps the lines in journal order.
      if (e.starts_with("scm-log ")) lines.push_back(e.substr(8));
    }
    return lines;
  }

  // Declared before the sinks, which copy this pointer when they are initialised.
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  // The body works on this object by reference, so it has to outlive the run.
  std::unique_ptr<runtime::Runtime> runtime;
  StatusHandle status;
  StopSenderSlot slot;
  // Filled before the run, since the reporter is built from it at registration.
  std::set<std::uint32_t> failing_states;
  std::optional<os::OsError> registration_error;
  bool stop_at_registration = false;
  std::atomic<std::uint16_t> listening_port{0};  // the port the body bound, once it did
  JournalSink log{journal, "log_line "};
  JournalSink scm_target{journal, "scm-log "};
  JournalSink events{journal, "event "};
  fakes::FakeThreads threads;  // after the sinks: joins the threads that write to them
  // Declared last, so it is destroyed before the threads and the sink that it was given.
  ScmLog scm_log{threads, scm_target, 1h};
};

// The port in the marker is fixed text: these runs bind other ports, and the line still names this
// one.
const std::string kMarker = "log_line [helper] startup marker QL_HELPER_PORT=47991";
const std::string kStartLine = "[scm] run starts: version 9.8.7, pid 1234, boot epoch 4";
const std::string kStopLine = "[scm] run stops: version 9.8.7, pid 1234, boot epoch 4, without error";
const std::string kFailedStopLine =
    "[scm] run stops: version 9.8.7, pid 1234, boot epoch 4, with an error (service-specific exit code 1)";

TEST_F(ServiceBodyTest, ServesUntilStopThenReportsStopped) {
  BodyResult result;
  // The thread writes result and the test reads it only after join(), so the two never touch it at
  // the same time.
  std::thread run([&] { result = run_service_body(deps()); });
  journal->wait_for_reports(1);  // Running: the listener is bound and serving
  // Read only after the wait above, since it stays zero until the listener is bound.
  const std::uint16_t port = listening_port;
  ASSERT_NE(port, 0);

  auto ping = test::http_get(port, "/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200u);
  auto logs = test::http_get(port, "/logs");
  ASSERT_TRUE(logs);
  // The marker was logged before the listener was up, so finding it shows that /logs also returns
  // earlier lines.
  EXPECT_NE(logs->body.find("[helper] startup marker QL_HELPER_PORT=47991\n"), std::string::npos);
  // The product's server refuses what a web page could send, before routing.
  auto cross_site = test::http_get(port, "/ping", {{"Origin", "http://example.com"}});
  ASSERT_TRUE(cross_site);
  EXPECT_EQ(cross_site->status, 403u);

  // The answer 0 means that the control was accepted; join() below then waits for the body to
  // drain and return.
  EXPECT_EQ(handle_control(control::kStop, ControlTargets{status, slot, {}}), 0u);
  run.join();
  EXPECT_TRUE(result);
  // The numbers are Windows service states: 4 is running, 3 is stop pending and 1 is stopped. The
  // stop line is logged before the last report, because the process may be ended once the service
  // counts as stopped.
  EXPECT_EQ(journal->events(),
            (std::vector<std::string>{"register", "scm-log " + kStartLine, kMarker, "probe", "watchdog", "routes",
                                      "report 4", "report 3", "scm-log " + kStopLine, "report 1"}));
  EXPECT_EQ(journal->reports().back(), stopped_status(true));
  EXPECT_EQ(scm_lines(), (std::vector<std::string>{kStartLine, kStopLine}));
  // Drained and closed: nobody listens any more.
  EXPECT_FALSE(test::http_get(port, "/ping"));
}

TEST_F(ServiceBodyTest, StopBeforeRunningStillReportsRunningThenDrainsAtOnce) {
  stop_at_registration = true;
  // Returns on this thread without anyone stopping it later: the early signal was kept.
  EXPECT_TRUE(run_service_body(deps()));
  // There is no "report 3" here: the stop came before a reporter existed to announce it. Running
  // is still reported before Stopped.
  EXPECT_EQ(journal->events(),
            (std::vector<std::string>{"register", "scm-log " + kStartLine, kMarker, "probe", "watchdog", "routes",
                                      "report 4", "scm-log " + kStopLine, "report 1"}));
  EXPECT_EQ(journal->reports().back(), stopped_status(true));
}

TEST_F(ServiceBodyTest, PortTakenEndsTheRunWithTheBindFailure) {
  boost::asio::io_context io;
  // Listens on a port picked by the system until the test ends, so the body's bind to the same
  // address is expected to fail.
  boost::asio::ip::tcp::acceptor holder(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
  const std::uint16_t port = holder.local_endpoint().port();
  const std::string bind_prefix = "bind 127.0.0.1:" + std::to_string(port) + " failed: ";

  BodyResult result = run_service_body(deps(port));
  ASSERT_FALSE(result);
  // Only the prefix and the "(os error " mark are compared, as the system's wording and number
  // differ between platforms.
  EXPECT_TRUE(result.error().text.starts_with(bind_prefix)) << result.error().text;
  EXPECT_NE(result.error().text.find("(os error "), std::string::npos) << result.error().text;
  EXPECT_EQ(scm_lines(), (std::vector<std::string>{kStartLine, "[scm] service body failed: " + result.error().text,
                                                   kFailedStopLine}));
  // The bind fails before Running could be reported, so the failed stop is the only status sent.
  EXPECT_EQ(journal->reports(), (std::vector<ServiceStatus>{stopped_status(false)}));
  // The event log learns the reason before Stopped is reported, and after helper.log.
  const auto events = journal->events();
  const auto event = std::find(events.begin(), events.end(), "event " + result.error().text);
  ASSERT_NE(event, events.end());
  EXPECT_EQ(*std::prev(event), "scm-log [scm] service body failed: " + result.error().text);
  EXPECT_EQ(*std::next(event), "scm-log " + kFailedStopLine);
}

TEST_F(ServiceBodyTest, RunningReportFailureClosesTheListenerAndFailsTheRun) {
  // The bind succeeds and only the report is refused, so the port is known and can be tested for
  // closing at the end.
  failing_states = {scm::kRunning};
  BodyResult result = run_service_body(deps());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "report Running failed: " + kHandleInvalid);
  EXPECT_EQ(scm_lines(), (std::vector<std::string>{
                             kStartLine, "[scm] report Running failed after successful bind: " + kHandleInvalid,
                             "[scm] service body failed: report Running failed: " + kHandleInvalid, kFailedStopLine}));
  // The refused Running report is recorded as well, so the list shows the attempt and then the
  // stop with failure.
  EXPECT_EQ(journal->reports(), (std::vector<ServiceStatus>{running_status(), stopped_status(false)}));
  const std::uint16_t port = listening_port;
  ASSERT_NE(port, 0);
  EXPECT_FALSE(test::http_get(port, "/ping"));
}

TEST_F(ServiceBodyTest, StoppedReportFailureEndsTheProcess) {
  failing_states = {scm::kStopped};
  // An early stop lets the body reach its Stopped report on this thread, with nobody needed to
  // stop it.
  stop_at_registration = true;
  // The run itself counts as a success: the refused report goes to terminate_unreportable and not
  // into the result.
  EXPECT_TRUE(run_service_body(deps()));
  const auto events = journal->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "terminate report Stopped failed: " + kHandleInvalid);
  EXPECT_EQ(journal->reports().back(), stopped_status(true));
}

TEST_F(ServiceBodyTest, RegistrationFailureEndsTheProcessBeforeAnythingElse) {
  registration_error = os::make_os_error(1063, "The service process could not connect to the service controller");
  BodyResult result = run_service_body(deps());
  ASSERT_FALSE(result);
  // No start line, probe, route table or report follows. Without a reporter the body has no way to
  // state its status, so the failed registration goes straight to terminate_unreportable.
  EXPECT_EQ(journal->events(),
            (std::vector<std::string>{"register",
                                      "terminate register control handler failed: The service process could not "
                                      "connect to the service controller (os error 1063)"}));
  // The stop signal exists from the first step on: its sender is in the slot.
  EXPECT_TRUE(slot.take().has_value());
}

}  // namespace
}  // namespace velaxis::service
