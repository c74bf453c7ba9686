/*
 * Exercises decide_route without a server: first on small tables built here, then on the table
 * build_route_table makes for the service. The route_request helper plays the server's part. It
 * decides on the request head alone, decides again with the body if asked to, and flattens the
 * answer or the rejection into one Outcome. The rows of kCases go through that helper and are
 * compared by status and body. Tests about the decision itself, or about reply headers, call
 * decide_route directly, because an Outcome keeps neither.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/hub/route_table.h"
#include "service/hub/routes/ping.h"
#include "service/hub/routes/route.h"
#include "service/hub/start_params.h"

namespace velaxis::hub {
namespace {

// What a request came to: the route that answered and its reply, or the rejection.
struct Outcome {
  unsigned status = 0;
  std::string body;
  // Stays empty for a rejection that has no body.
  std::string content_type;
};

// Runs a request through decide_route as the server does: a NeedsBody decision is decided again
// with the body (or with the transport error, when `read_error` is set).
Outcome route_request(const RouteTable& table, std::string_view method, std::string_view target,
                      std::optional<std::string_view> content_type = std::nullopt, std::string_view body = {},
                      std::optional<std::string> read_error = std::nullopt) {
  const RequestHead head{method, target, content_type};
  // The null body means "not read yet". That differs from a body that was read and is empty, which
  // reaches the parser and fails there as end of input.
  auto decision = decide_route(table, head, nullptr);
  if (auto* needs = std::get_if<NeedsBody>(&decision)) {
    EXPECT_TRUE(table.routes[needs->route].reads_body());
    // A set read_error wins over body. This object lives only until the end of the block, while an
    // accepted handler runs further down, so the handler must hold its parsed parameters and not
    // refer back to it.
    const BodyRead read = read_error ? BodyRead(std::unexpected(*read_error)) : BodyRead(body);
    decision = decide_route(table, head, &read);
    // One body read has to settle the matter. If the second decision still asked for the body, the
    // std::get below would find no Accepted and throw.
    EXPECT_FALSE(std::holds_alternative<NeedsBody>(decision));
  }
  if (auto* rejection = std::get_if<Rejection>(&decision)) {
    // The content type of a rejection is filled in here: plain UTF-8 text when there is a sentence
    // to show, nothing when the body is empty.
    return {rejection->status, rejection->body, rejection->body.empty() ? "" : std::string(kTextPlainUtf8)};
  }
  auto& accepted = std::get<Accepted>(decision);
  const Route& route = table.routes[accepted.route];
  // A constant route carries its finished reply, so its handler is not called. Other handlers run
  // right here on the test's thread, whatever Execution their route names.
  const Reply reply = route.constant ? *route.constant : accepted.handler();
  return {reply.status, reply.body, reply.content_type};
}

// Routes shaped like the product's, with handlers that show what they were given.
RouteTable test_table() {
  // Order matters: decisions name a route by its index, and OnlyBodyRoutesAskForTheBody expects
  // "start" at index 1.
  RouteTable table;
  table.routes.push_back(constant_route("ping", "GET", text_reply(200, "digest")));
  // The reply repeats both parsed members, so "start p a" shows that path and arg arrived, and in
  // the right places.
  table.routes.push_back(json_route("start", "POST", Execution::io_thread, read_start_params, [](const StartParams& p) {
    return text_reply(200, "start " + p.path + " " + p.arg);
  }));
  table.routes.push_back(plain_route("stop", "POST", Execution::io_thread, [] { return text_reply(200, "stopped"); }));
  table.routes.push_back(plain_route("logs", "GET", Execution::io_thread, [] { return Reply{200, "text/plain", "logs", {}}; }));
  // With no JSON text to send, json_reply turns into a 500 with an empty body.
  table.routes.push_back(plain_route("probe", "GET", Execution::blocking_pool, [] { return json_reply(std::nullopt); }));
  return table;
}

constexpr std::string_view kMethodNotAllowed = "HTTP method not allowed";
constexpr std::string_view kUnsupported = "The request's content-type is not supported";

struct Case {
  std::string_view name;
  std::string_view method;
  std::string_view target;
  // Unset means the request has no content-type header, which the JSON route accepts. An empty
  // string is a header that is present but blank, and is answered with 415.
  std::optional<std::string_view> content_type;
  std::string_view body;
  unsigned status;
  std::string_view reply;
};

// Only the first path segment and the method choose a route: "/ping/extra?x=1" finds ping, while
// "//ping" has an empty first segment and finds nothing. A miss is a 405 even for an unknown path.
// Columns in the parse errors count the characters consumed, so "{}" fails at column 2 and an
// empty body at column 0.
const Case kCases[] = {
    {"ping", "GET", "/ping", {}, {}, 200, "digest"},
    {"further segments and query ignored", "GET", "/ping/extra?x=1", {}, {}, 200, "digest"},
    {"query only", "GET", "/ping?x", {}, {}, 200, "digest"},
    {"trailing slash", "GET", "/ping/", {}, {}, 200, "digest"},
    {"prefix is not the segment", "GET", "/pingx", {}, {}, 405, kMethodNotAllowed},
    {"segment compared exactly", "GET", "/PING", {}, {}, 405, kMethodNotAllowed},
    {"GET of a POST route", "GET", "/start", {}, {}, 405, kMethodNotAllowed},
    {"unknown path", "GET", "/unknown", {}, {}, 405, kMethodNotAllowed},
    {"root", "GET", "/", {}, {}, 405, kMethodNotAllowed},
    {"empty first segment", "GET", "//ping", {}, {}, 405, kMethodNotAllowed},
    {"not a path", "GET", "ping", {}, {}, 405, kMethodNotAllowed},
    {"PUT", "PUT", "/ping", {}, {}, 405, kMethodNotAllowed},
    {"HEAD is not GET", "HEAD", "/ping", {}, {}, 405, kMethodNotAllowed},
    {"method compared exactly", "get", "/ping", {}, {}, 405, kMethodNotAllowed},
    {"POST without body", "POST", "/stop", {}, {}, 200, "stopped"},
    {"logs content type is kept", "GET", "/logs", {}, {}, 200, "logs"},
    {"unserialisable JSON reply", "GET", "/probe", {}, {}, 500, ""},
    {"JSON body", "POST", "/start", "application/json", R"({"path":"p","arg":"a"})", 200, "start p a"},
    {"JSON with charset", "POST", "/start", "application/json; charset=utf-8", R"({"path":"p","arg":"a"})", 200, "start p a"},
    {"media type in any case", "POST", "/start", "Application/JSON", R"({"path":"p","arg":"a"})", 200, "start p a"},
    {"quoted parameter", "POST", "/start", "application/json;charset=\"utf-8\"", R"({"path":"p","arg":"a"})", 200, "start p a"},
    {"no content type", "POST", "/start", {}, R"({"path":"p","arg":"a"})", 200, "start p a"},
    {"extra member ignored", "POST", "/start", {}, R"({"path":"p","x":[1,{}],"arg":"a"})", 200, "start p a"},
    {"array form", "POST", "/start", {}, R"(["p","a"])", 200, "start p a"},
    {"text/plain", "POST", "/start", "text/plain", R"({"path":"p","arg":"a"})", 415, kUnsupported},
    {"json suffix is not json", "POST", "/start", "application/problem+json", R"({"path":"p","arg":"a"})", 415, kUnsupported},
    {"empty content type", "POST", "/start", "", R"({"path":"p","arg":"a"})", 415, kUnsupported},
    {"no subtype", "POST", "/start", "application/", R"({"path":"p","arg":"a"})", 415, kUnsupported},
    {"bad parameter", "POST", "/start", "application/json; charset", R"({"path":"p","arg":"a"})", 415, kUnsupported},
    {"unterminated quoted parameter", "POST", "/start", "application/json; a=\"b", R"({"path":"p","arg":"a"})", 415, kUnsupported},
    {"empty object", "POST", "/start", "application/json", "{}", 400,
     "Request body deserialize error: missing field `path` at line 1 column 2"},
    {"empty body", "POST", "/start", {}, "", 400, "Request body deserialize error: EOF while parsing a value at line 1 column 0"},
    {"415 before the body is looked at", "POST", "/start", "text/plain", "{}", 415, kUnsupported},
};

TEST(DecideRoute, AnswersTheTestTable) {
  const auto table = test_table();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto outcome = route_request(table, c.method, c.target, c.content_type, c.body);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.body, c.reply);
  }
}

TEST(DecideRoute, OnlyBodyRoutesAskForTheBody) {
  const auto table = test_table();
  // The head alone, a POST to a JSON route with no content type, is enough to ask for the body.
  // Any other decision makes std::get throw and fails the test.
  EXPECT_EQ(std::get<NeedsBody>(decide_route(table, {"POST", "/start", std::nullopt}, nullptr)), NeedsBody{1});
  EXPECT_TRUE(std::holds_alternative<Accepted>(decide_route(table, {"POST", "/stop", std::nullopt}, nullptr)));
  // A refused content type is answered without reading the body.
  EXPECT_TRUE(std::holds_alternative<Rejection>(decide_route(table, {"POST", "/start", "text/plain"}, nullptr)));
}

// A failed read and a failed parse are both 400, told apart by their prefix: "read error" here,
// "deserialize error" when the body arrived but did not parse.
TEST(DecideRoute, BodyReadFailureIsA400WithTheTransportText) {
  const auto outcome = route_request(test_table(), "POST", "/start", {}, {}, "body limit exceeded");
  EXPECT_EQ(outcome.status, 400u);
  EXPECT_EQ(outcome.body, "Request body read error: body limit exceeded");
  EXPECT_EQ(outcome.content_type, kTextPlainUtf8);
}

// The order shown is: acceptance by any matching route, then a body refusal (400), then a wrong
// method, then an unknown path. The last two look the same to the client, both being 405.
TEST(DecideRoute, RanksRefusals) {
  // Makes a parser that fails on every body with the given message. The message is captured by
  // copy because the table keeps the parser after this call returns.
  const auto refuse = [](std::string message) {
    return [message](std::string_view) -> std::expected<int, json::ReadError> {
      return std::unexpected(json::ReadError{message});
    };
  };
  const auto accept = [](std::string_view body) -> std::expected<std::string, json::ReadError> {
    return std::string(body);
  };
  const auto echo = [](const auto& value) { return text_reply(200, "accepted " + std::string(value)); };
  // Takes an int only to match the value type of the refusing parsers. Since they never yield a
  // value, a reply of "unreachable" would mean that a refused body was accepted.
  const auto never = [](const int&) { return text_reply(200, "unreachable"); };

  // Repeated names are deliberate: both x routes refuse, which makes a tie, while for y the first
  // refuses and the second accepts. A single body read serves both routes of a pair.
  RouteTable table;
  table.routes.push_back(plain_route("get-only", "GET", Execution::io_thread, [] { return text_reply(200, "get"); }));
  table.routes.push_back(json_route("x", "POST", Execution::io_thread, refuse("first"), never));
  table.routes.push_back(json_route("x", "POST", Execution::io_thread, refuse("second"), never));
  table.routes.push_back(json_route("y", "POST", Execution::io_thread, refuse("refused"), never));
  table.routes.push_back(json_route("y", "POST", Execution::io_thread, accept, echo));

  // Equal refusals: the earlier route's.
  EXPECT_EQ(route_request(table, "POST", "/x", {}, "b").body, "Request body deserialize error: first");
  // A body refusal outranks the method-not-allowed of the GET route and the not-found of others.
  EXPECT_EQ(route_request(table, "POST", "/x", {}, "b").status, 400u);
  // A refusing route does not end the search: a later route may still accept.
  EXPECT_EQ(route_request(table, "POST", "/y", {}, "b").body, "accepted b");
  // Method-not-allowed outranks not-found.
  EXPECT_EQ(route_request(table, "POST", "/get-only").status, 405u);

  // With only not-found refusals (a table of one method) the answer is still 405, never 404.
  RouteTable gets;
  // The request's method fits the only route, so the path is the sole reason for refusal and no
  // wrong method can account for the 405.
  gets.routes.push_back(plain_route("a", "GET", Execution::io_thread, [] { return text_reply(200, "a"); }));
  const auto outcome = route_request(gets, "GET", "/b");
  EXPECT_EQ(outcome.status, 405u);
  EXPECT_EQ(outcome.body, kMethodNotAllowed);
  // An empty table refuses every request as not allowed.
  EXPECT_EQ(route_request(RouteTable{}, "GET", "/a").status, 405u);
}

// Text that does not begin with a slash has no segment, which covers the absolute and "*" forms of
// an HTTP target. In "/ping?a/b" the query ends the segment before the later slash is reached.
TEST(FirstPathSegment, IsTheTextUpToTheNextSlashOrQuery) {
  EXPECT_EQ(first_path_segment("/ping"), "ping");
  EXPECT_EQ(first_path_segment("/ping/x/y?z"), "ping");
  EXPECT_EQ(first_path_segment("/ping?a/b"), "ping");
  EXPECT_EQ(first_path_segment("/"), "");
  EXPECT_EQ(first_path_segment(""), "");
  EXPECT_EQ(first_path_segment("http://127.0.0.1/ping"), "");
  EXPECT_EQ(first_path_segment("*"), "");
}

class ProductRouteTable : public ::testing::Test {
 protected:
  static constexpr std::string_view kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // Built afresh for each test, as gtest makes a new fixture every time. The number comes back in
  // ping's epoch header, and the callback supplies the text for /logs.
  RouteTable table_ = build_route_table({std::string(kDigest), 123456789012, [] { return std::string("line 1\nline 2\n"); }});
};

TEST_F(ProductRouteTable, PingAnswersTheDigestWithTheProtocolHeaders) {
  auto decision = decide_route(table_, {"GET", "/ping/extra?x", std::nullopt}, nullptr);
  const auto& route = table_.routes[std::get<Accepted>(decision).route];
  // Must be an ASSERT, since the comparison below dereferences the optional.
  ASSERT_TRUE(route.constant);
  EXPECT_EQ(route.execution, Execution::io_thread);
  const Reply expected{200,
                       "text/plain; charset=utf-8",
                       std::string(kDigest),
                       {{"x-quillon-helper-owner-protocol", "1"}, {"x-quillon-helper-boot-epoch", "123456789012"}}};
  EXPECT_EQ(*route.constant, expected);
}

// The type has no charset, unlike ping's, and the supplied text passes through with its line ends
// unchanged.
TEST_F(ProductRouteTable, LogsAnswersTheSuppliedTextAsPlainText) {
  const auto outcome = route_request(table_, "GET", "/logs");
  EXPECT_EQ(outcome.status, 200u);
  EXPECT_EQ(outcome.content_type, "text/plain");
  EXPECT_EQ(outcome.body, "line 1\nline 2\n");
}

TEST_F(ProductRouteTable, RefusesWhatNoRouteTakes) {
  EXPECT_TRUE(table_.refuse_cross_site);
  // The first entry spells out std::pair so that the list's element type can be deduced; the bare
  // braces after it convert to that type. Most entries are known paths asked with the wrong
  // method, and HEAD is not served by the GET route.
  for (auto [method, target] : {std::pair{"GET", "/start"}, {"GET", "/unknown"}, {"PUT", "/ping"}, {"HEAD", "/ping"},
                                {"POST", "/ping"}, {"DELETE", "/logs"}}) {
    SCOPED_TRACE(std::string(method) + " " + target);
    const auto outcome = route_request(table_, method, target);
    EXPECT_EQ(outcome.status, 405u);
    EXPECT_EQ(outcome.body, kMethodNotAllowed);
  }
}

// The epoch is the second header, hence at(1). The large value is three below the signed 64-bit
// maximum, so a detour through a double would round it and change the last digits.
TEST(PingReply, EpochIsPlainDecimal) {
  EXPECT_EQ(ping_reply("d", 0).headers.at(1).value, "0");
  EXPECT_EQ(ping_reply("d", 0x7FFFFFFFFFFFFFFCull).headers.at(1).value, "9223372036854775804");
}

}  // namespace
}  // namespace velaxis::hub
