/*
 * Builds the product route table around stub procedures and checks what its routes answer, mostly
 * by sending a request through route_request, and for work that was not run by calling a route's
 * failure callback. The version-1, ping and log tests share one fixture table; the owner tests
 * build their own, with owner procedures and in one case a gate in front of them. Several stubs
 * echo their parameters into the answer, so a field that was parsed wrongly or swapped shows up in
 * the reply body.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fakes/recording_sink.h"
#include "http/route.h"
#include "hub/binding/product_routes.h"
#include "hub/procedures/owner_start.h"
#include "hub/procedures/owner_stop.h"
#include "hub/binding/routes/ping.h"
#include "hub/procedures/v1_start_stop.h"
#include "support/route_request.h"

namespace velaxis::hub {
namespace {

using test::route_request;

constexpr std::string_view kMethodNotAllowed = "HTTP method not allowed";

// A new fixture object is made for each test, so no test sees a table or log lines left by
// another.
class ProductRouteTable : public ::testing::Test {
 protected:
  // Must stay declared before table_: members are initialized in declaration order, and the
  // initializer of table_ uses log_.
  fakes::RecordingSink log_;
  static constexpr std::string_view kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // Designated initializers have to follow the order of the struct's fields; those left out keep
  // their defaults. The epoch is above 4294967295, so cutting it to 32 bits would change the ping
  // header.
  http::RouteTable table_ = build_product_routes({
      .expected_digest = std::string(kDigest),
      .boot_epoch = 123456789012,
      .logs_body = [] { return std::string("line 1\nline 2\n"); },
      .v1_start = [](const StartParams& p) { return p.path.empty() ? std::string() : "refused " + p.path + " " + p.arg; },
      .v1_stop = [] { return std::string(); },
      .log = log_,
  });
};

TEST_F(ProductRouteTable, VersionOneRoutesRunOnTheBlockingPoolAndAnswerTheirTextAsIs) {
  // In the table's order, right after /ping.
  ASSERT_GE(table_.routes.size(), 3u);
  // Index 0 is ping, so 1 is start and 2 is stop. Only start takes a body.
  for (std::size_t i : {1u, 2u}) {
    const auto& route = table_.routes[i];
    EXPECT_EQ(route.name, i == 1 ? "start" : "stop");
    EXPECT_EQ(route.method, "POST");
    EXPECT_EQ(route.reads_body(), i == 1);
    EXPECT_EQ(route.execution, http::Execution::blocking_pool);
  }
  struct Case {
    const char* target;
    const char* body;
    const char* reply;
  };
  // In the raw string the two backslashes are a JSON escape for one; in the plain literal of the
  // reply they are a C++ escape for one. Both therefore mean C:\core.exe. An empty path makes the
  // stub return empty text, which is still a 200.
  const Case cases[] = {
      {"/start", R"({"path":"C:\\core.exe","arg":"a b"})", "refused C:\\core.exe a b"},
      {"/start", R"({"path":"","arg":""})", ""},
      {"/stop", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // No content type is sent, and start's JSON is still expected to be parsed.
    const auto outcome = route_request(table_, "POST", c.target, std::nullopt, c.body);
    EXPECT_EQ(outcome.status, 200u);
    EXPECT_EQ(outcome.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(outcome.body, c.reply);
  }
}

// A version-1 request that was not run says why when it never started: it found no free thread
// within its budget, or the service's stop came first. A handler that threw is a 500.
TEST_F(ProductRouteTable, VersionOneRequestsThatWereNotRunSayWhy) {
  using Kind = runtime::BlockingFailure::Kind;
  // The two kinds answered with 200 carry their reason as text; the two 500s have an empty body.
  const struct {
    Kind kind;
    unsigned status;
    std::string_view body;
  } cases[] = {
      {Kind::expired, 200, kV1QueueExpiredText},
      {Kind::stopped, 200, kV1StoppingText},
      {Kind::failed, 500, ""},
      {Kind::dropped, 500, ""},
  };
  for (std::size_t i : {1u, 2u}) {
    const auto& route = table_.routes[i];
    SCOPED_TRACE(route.name);
    EXPECT_EQ(route.queue_budget, kV1QueueBudget);
    ASSERT_TRUE(route.on_blocking_failure);
    for (const auto& c : cases) {
      // The detail "not run" is in none of the expected bodies, so the reply follows from the
      // kind.
      const auto reply = route.on_blocking_failure({c.kind, "not run"});
      EXPECT_EQ(reply.status, c.status);
      EXPECT_EQ(reply.body, c.body);
    }
  }
}

TEST_F(ProductRouteTable, PingAnswersTheDigestWithTheProtocolHeaders) {
  // The target has a further path segment and a query, so this also shows that neither keeps a
  // request from the ping route. If the decision were a refusal, std::get would throw and fail the
  // test.
  auto decision = http::decide_route(table_, {"GET", "/ping/extra?x", std::nullopt}, nullptr);
  const auto& route = table_.routes[std::get<http::Accepted>(decision).route];
  // The reply is stored in the route when the table is built, so answering needs no blocking work
  // and can stay on the I/O thread.
  ASSERT_TRUE(route.constant);
  EXPECT_EQ(route.execution, http::Execution::io_thread);
  const http::Reply expected{200,
                       "text/plain; charset=utf-8",
                       std::string(kDigest),
                       {{"x-quillon-helper-owner-protocol", "1"}, {"x-quillon-helper-boot-epoch", "123456789012"}}};
  EXPECT_EQ(*route.constant, expected);
}

// Unlike the version-1 and ping replies, this content type names no charset.
TEST_F(ProductRouteTable, LogsAnswersTheSuppliedTextAsPlainText) {
  const auto outcome = route_request(table_, "GET", "/logs");
  EXPECT_EQ(outcome.status, 200u);
  EXPECT_EQ(outcome.content_type, "text/plain");
  EXPECT_EQ(outcome.body, "line 1\nline 2\n");
}

TEST_F(ProductRouteTable, RefusesWhatNoRouteTakes) {
  // The first element names std::pair so that the list's type can be deduced. An unknown path gets
  // the same 405 as a wrong method on a known one, and HEAD is not taken as GET.
  for (auto [method, target] : {std::pair{"GET", "/start"}, {"GET", "/unknown"}, {"PUT", "/ping"}, {"HEAD", "/ping"},
                                {"POST", "/ping"}, {"DELETE", "/logs"}}) {
    SCOPED_TRACE(std::string(method) + " " + target);
    const auto outcome = route_request(table_, method, target);
    EXPECT_EQ(outcome.status, 405u);
    EXPECT_EQ(outcome.body, kMethodNotAllowed);
  }
}

// The epoch is the second header, hence at(1). The large value is three below the signed 64-bit
// maximum; passing it through a double would round it to 9223372036854775808.
TEST(PingReply, EpochIsPlainDecimal) {
  EXPECT_EQ(ping_reply("d", 0).headers.at(1).value, "0");
  EXPECT_EQ(ping_reply("d", 0x7FFFFFFFFFFFFFFCull).headers.at(1).value, "9223372036854775804");
}

}  // namespace
}  // namespace velaxis::hub

namespace velaxis::hub {
namespace {

TEST(OwnerRoutes, AnswerTheProcedureOrTheJoinFailureBodyWithItsLogLine) {
  fakes::RecordingSink log;
  const auto table = build_product_routes({
      .boot_epoch = 8,
      // What the procedures answer shows what they were given.
      .owner_start =
          [](const OwnerStartParams& p) {
            // The generation is returned as the boot epoch, so the 3 in the expected answer comes
            // from the request and cannot be confused with the table's own epoch, 8. The empty
            // core gives the blank path and zeros.
            return OwnerAnswer{.status = OwnerStatus::started,
                               .helper_boot_epoch = p.owner_generation,
                               .started = StartedCore{{}, false, p.session_id}};
          },
      .owner_stop =
          [](const OwnerStopParams& p) {
            return OwnerAnswer{.status = OwnerStatus::stopped, .helper_boot_epoch = p.owner_pid};
          },
      .log = log,
  });
  struct Case {
    const char* name;
    const char* body;
    const char* answer;
    const char* join_failure;
    const char* line;
  };
  // The first body is an object whose unknown key "extra" is ignored; the second is an array read
  // by position. Its pid, 4294967295, is the largest 32-bit value and must come back unchanged.
  // Both join-failure bodies carry the table's epoch, 8.
  const Case cases[] = {
      {"owner-start",
       R"({"path":"p","arg":"a","sessionId":"s","ownerPid":1,"ownerStartTime":2,"ownerGeneration":3,"expectedHelperBootEpoch":8,"extra":[1]})",
       R"({"core":{"canonicalPath":"","pid":0,"startTime":0},"helperBootEpoch":3,"idempotent":false,"sessionId":"s","status":"started"})",
       R"({"helperBootEpoch":8,"reason":"helperTaskJoinFailed","status":"failedSlotOccupied"})",
       "[ipc-out] [w4b] owner-start: blocking task did not complete; answering failedSlotOccupied"},
      {"owner-stop", R"(["s",4294967295,2,3,8])", R"({"helperBootEpoch":4294967295,"status":"stopped"})",
       R"({"helperBootEpoch":8,"reason":"helperTaskJoinFailed","status":"failed"})",
       "[ipc-out] [w4b] owner-stop: blocking task did not complete; answering failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = std::string("/") + c.name;
    const auto outcome = test::route_request(table, "POST", target, "application/json", c.body);
    EXPECT_EQ(outcome.status, 200u);
    EXPECT_EQ(outcome.content_type, "application/json");
    EXPECT_EQ(outcome.body, c.answer);

    // Found by name, so this test does not depend on the table's order.
    const auto& route = *std::find_if(table.routes.begin(), table.routes.end(),
                                      [&](const http::Route& r) { return r.name == c.name; });
    EXPECT_EQ(route.execution, http::Execution::blocking_pool);
    // Work that never got a thread within the procedure's own deadline is not run.
    EXPECT_EQ(route.queue_budget, c.name == std::string_view("owner-start") ? kOwnerStartDeadline : kOwnerStopDeadline);
    // Every way of not completing, a queue that outlasted the deadline and a stop among them,
    // answers the join-failure body after its line.
    for (const auto kind : {runtime::BlockingFailure::Kind::failed, runtime::BlockingFailure::Kind::dropped,
                            runtime::BlockingFailure::Kind::expired, runtime::BlockingFailure::Kind::stopped}) {
      (void)log.take();
      // The sink was emptied just before, so the comparison below proves that this one call logged
      // exactly one line.
      const auto failed = route.on_blocking_failure({kind, "not run"});
      EXPECT_EQ(failed.status, 200u);
      EXPECT_EQ(failed.body, c.join_failure);
      EXPECT_EQ(log.take(), std::vector<std::string>{c.line});
    }
  }
  // One above the largest 32-bit pid: the request must be refused, not wrapped to 0. Only the
  // start of the message is compared.
  const auto refused = test::route_request(table, "POST", "/owner-stop", std::nullopt, R"(["s",4294967296,2,3,8])");
  EXPECT_EQ(refused.status, 400u);
  EXPECT_TRUE(refused.body.starts_with("Request body deserialize error: invalid value")) << refused.body;
}

TEST(OwnerRoutes, TheGateSeesTheClaimAndTheConnectionAndItsAnswerReplacesTheProcedure) {
  // Holds its own strings, because the route name reaches the gate as a view and the records are
  // read after the requests have ended.
  struct Asked {
    std::string route;
    std::string session;
    std::uint32_t pid;
    std::uint64_t start_time, generation;
    os::TcpEnds ends;
  };
  std::vector<Asked> asked;
  int procedures = 0;
  // The gate captures this by reference, so changing it later opens the gate without building a
  // new table.
  bool refuse = true;
  fakes::RecordingSink log;
  // The comma operator counts the call before the answer is returned. Neither procedure answers
  // notPermitted, so a reply shows whether the gate or a procedure produced it.
  const auto table = build_product_routes({
      .boot_epoch = 8,
      .owner_start = [&](const OwnerStartParams&) { return ++procedures, OwnerAnswer{.status = OwnerStatus::busy}; },
      .owner_stop = [&](const OwnerStopParams&) { return ++procedures, OwnerAnswer{.status = OwnerStatus::stopped}; },
      .admit_owner = [&](std::string_view route, const OwnerClaim& claim,
                         const os::TcpEnds& ends) -> std::optional<OwnerAnswer> {
        // Recorded before the decision, so admitted requests are noted as well as refused ones. An
        // empty optional lets the procedure run; a value is sent in its place.
        asked.push_back({std::string(route), std::string(claim.session_id), claim.owner.pid, claim.owner.start_time,
                         claim.generation, ends});
        if (!refuse) return std::nullopt;
        return OwnerAnswer{.status = OwnerStatus::notPermitted};
      },
      .log = log,
  });
  // Two loopback ends with different ports, so swapping them would show in the comparison.
  const os::TcpEnds ends{{0x7f000001, 47991}, {0x7f000001, 50123}};
  const auto ask = [&](const char* target, const char* body) {
    return test::route_request(table, "POST", target, std::nullopt, body, std::nullopt, ends).body;
  };
  const char* start = R"(["p","a","s",1,2,3,8])";
  // The epoch is 0 and not the table's 8: the gate's answer leaves it unset and is written as it
  // stands.
  EXPECT_EQ(ask("/owner-start", start), R"({"helperBootEpoch":0,"status":"notPermitted"})");
  EXPECT_EQ(ask("/owner-stop", R"(["t",4,5,6,8])"), R"({"helperBootEpoch":0,"status":"notPermitted"})");
  EXPECT_EQ(procedures, 0);
  // Stops the test before the indexing below if the gate was not asked exactly twice.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].route, "owner-start");
  EXPECT_EQ(asked[1].route, "owner-stop");
  // The body ["t",4,5,6,8] gives pid 4, start time 5 and generation 6; as they all differ, a
  // mix-up would be seen.
  EXPECT_EQ((std::tuple{asked[1].session, asked[1].pid, asked[1].start_time, asked[1].generation}),
            (std::tuple{std::string("t"), 4u, std::uint64_t{5}, std::uint64_t{6}}));
  EXPECT_EQ(asked[0].ends, ends);
  refuse = false;
  // The same body as before now reaches the procedure, whose count goes from 0 to 1.
  EXPECT_EQ(ask("/owner-start", start), R"({"helperBootEpoch":0,"status":"busy"})");
  EXPECT_EQ(procedures, 1);
}

}  // namespace
}  // namespace velaxis::hub
