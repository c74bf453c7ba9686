/*
 * Builds the pipe probe's route around stub probes and calls its handler and failure callback
 * directly, so no server or thread pool runs. A probe that reports trouble, and one that never
 * gave a result, are both expected as status 200 with JSON, so a caller learns the outcome from
 * the body and not from the status. The only 500 here is for a result that cannot be rendered. The
 * last test builds the product table to fix the route's place in it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/recording_sink.h"
#include "hub/binding/product_routes.h"
#include "hub/binding/routes/pipe_probe.h"
#include "pipe_probe/result.h"

namespace velaxis::hub {
namespace {

using pipe_probe::PipeProbeOutcome;
using pipe_probe::PipeProbeResult;

// Rendered during static initialization: if rendering failed, value() would throw before any test
// ran.
const std::string kJoinJson = pipe_probe::render_json(pipe_probe::join_failure_result()).value();

TEST(PipeProbeRoute, AnswersTheResultAsJsonFromTheBlockingPool) {
  PipeProbeResult result;
  result.record(pipe_probe::kLayerBusy, std::string(pipe_probe::kBusyError));
  const http::Route route = pipe_probe_route([&] { return PipeProbeOutcome(result); });
  EXPECT_EQ(route.name, "pipe-probe");
  EXPECT_EQ(route.method, "GET");
  EXPECT_EQ(route.execution, http::Execution::blocking_pool);
  EXPECT_FALSE(route.reads_body());
  EXPECT_EQ(route.handler(), (http::Reply{200, "application/json", pipe_probe::render_json(result).value(), {}}));
}

// The abort carries an OS error, yet the expected body comes from a function that takes no
// argument, so that error's text is not passed on to the caller.
TEST(PipeProbeRoute, WorkWithoutAResultIsAnsweredWithTheJoinResult) {
  const http::Route aborted = pipe_probe_route([] {
    return PipeProbeOutcome(std::unexpected(pipe_probe::PipeProbeAborted{os::make_os_error(8, "Not enough memory")}));
  });
  EXPECT_EQ(aborted.handler(), (http::Reply{200, "application/json", kJoinJson, {}}));
  ASSERT_TRUE(aborted.on_blocking_failure);
  EXPECT_EQ(aborted.on_blocking_failure({runtime::BlockingFailure::Kind::dropped, "the blocking pool shut down"}),
            (http::Reply{200, "application/json", kJoinJson, {}}));
  EXPECT_EQ(aborted.on_blocking_failure({runtime::BlockingFailure::Kind::stopped, "the service is stopping"}),
            (http::Reply{200, "application/json", kJoinJson, {}}));
}

// A probe that found no free thread within the caller's budget is answered as one that ran out
// of it; no probe ran, so no pipe is named.
TEST(PipeProbeRoute, WorkThatWaitedPastTheBudgetIsAnsweredAsTimedOut) {
  const http::Route route = pipe_probe_route([] { return PipeProbeOutcome(PipeProbeResult{}); });
  EXPECT_EQ(route.queue_budget, pipe_probe::kCallerBudget);
  // The body is spelled out in full, which fixes the key order and the 1500ms in the text; the
  // detail "late" does not appear.
  EXPECT_EQ(route.on_blocking_failure({runtime::BlockingFailure::Kind::expired, "late"}),
            (http::Reply{200, "application/json",
                         R"({"ok":false,"listener_ok":false,"client_connect_ok":false,"roundtrip_ok":false,)"
                         R"("timed_out":true,"error_layer":"timeout","error":"probe exceeded 1500ms budget","pipe_name":""})",
                         {}}));
}

TEST(PipeProbeRoute, AResultThatCannotBeWrittenIsA500WithAnEmptyBody) {
  PipeProbeResult result;
  // The byte 0xC0 never occurs in valid UTF-8, so this error text cannot be written as JSON. The
  // space after it ends the hex escape.
  result.record(pipe_probe::kLayerListener, "listener create error: \xC0 (os error 5)");
  const http::Route route = pipe_probe_route([&] { return PipeProbeOutcome(result); });
  EXPECT_EQ(route.handler(), (http::Reply{500, {}, {}, {}}));
}

TEST(PipeProbeRoute, SitsBetweenLogsAndTheOwnerRoutesInTheTable) {
  fakes::RecordingSink log;
  // No owner procedures are supplied and no owner routes are expected, while start and stop are
  // listed although theirs are unset too.
  const http::RouteTable table = build_product_routes(ProductRouteDeps{
      .expected_digest = "",
      .boot_epoch = 1,
      .logs_body = [] { return std::string(); },
      .run_pipe_probe = [] { return PipeProbeOutcome(PipeProbeResult{}); },
      .log = log,
  });
  std::vector<std::string> names;
  for (const auto& route : table.routes) names.push_back(route.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ping", "start", "stop", "logs", "pipe-probe"}));
}

}  // namespace
}  // namespace velaxis::hub
