/*
 * Sends requests through route tables and checks which route answers, or which refusal is returned
 * when none does. Most tests use route_request, which goes all the way to a reply; one calls
 * decide_route directly to see whether a request is accepted, rejected or still needs its body.
 * Handlers return recognisable text, so the body of a reply shows which one ran and with what
 * values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/route.h"
#include "hub/procedures/start_params.h"
#include "support/route_request.h"

namespace velaxis::http {
namespace {

using test::Outcome;
using test::route_request;

// Routes shaped like the product's, with handlers that show what they were given.
RouteTable test_table() {
  RouteTable table;
  table.routes.push_back(constant_route("ping", "GET", text_reply(200, "digest")));
  // The reader turns the body into StartParams and the handler prints both values, so path p and
  // arg a give "start p a", whether the body was an object or an array.
  table.routes.push_back(json_route("start", "POST", Execution::io_thread, hub::read_start_params, [](const hub::StartParams& p) {
    return text_reply(200, "start " + p.path + " " + p.arg);
  }));
  table.routes.push_back(plain_route("stop", "POST", Execution::io_thread, [] { return text_reply(200, "stopped"); }));
  table.routes.push_back(plain_route("logs", "GET", Execution::io_thread, [] { return Reply{200, "text/plain", "logs", {}}; }));
  // The missing value stands for JSON that could not be produced; the cases expect it to become a
  // 500 with an empty body.
  table.routes.push_back(plain_route("probe", "GET", Execution::blocking_pool, [] { return json_reply(std::nullopt); }));
  return table;
}

constexpr std::string_view kMethodNotAllowed = "HTTP method not allowed";
constexpr std::string_view kUnsupported = "The request's content-type is not supported";

struct Case {
  std::string_view name;
  std::string_view method;
  std::string_view target;
  // Absent and empty are different cases: without a content type the body is read as JSON, while
  // an empty one is answered with 415.
  std::optional<std::string_view> content_type;
  std::string_view body;
  unsigned status;
  std::string_view reply;
};

// Only the first path segment selects a route, so /ping/extra?x=1 reaches ping and /pingx does
// not. The expected error texts include the parser's position: {} fails at column 2, once the
// closing brace has shown that path is missing, and an empty body fails at column 0.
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
  // The null pointer means that no body has been read yet. The expected 1 matches the place of
  // start in the table, directly after ping at 0.
  EXPECT_EQ(std::get<NeedsBody>(decide_route(table, {"POST", "/start", std::nullopt}, nullptr)), NeedsBody{1});
  EXPECT_TRUE(std::holds_alternative<Accepted>(decide_route(table, {"POST", "/stop", std::nullopt}, nullptr)));
  // A refused content type is answered without reading the body.
  EXPECT_TRUE(std::holds_alternative<Rejection>(decide_route(table, {"POST", "/start", "text/plain"}, nullptr)));
}

TEST(DecideRoute, BodyReadFailureIsA400WithTheTransportText) {
  // The last argument plays the part of a failed read. Its text follows a prefix of its own, which
  // tells it apart from a body that arrived but could not be deserialized.
  const auto outcome = route_request(test_table(), "POST", "/start", {}, {}, "body limit exceeded");
  EXPECT_EQ(outcome.status, 400u);
  EXPECT_EQ(outcome.body, "Request body read error: body limit exceeded");
  EXPECT_EQ(outcome.content_type, kTextPlainUtf8);
}

TEST(DecideRoute, RanksRefusals) {
  // Builds a reader that always fails with the given text. The inner lambda keeps its own copy of
  // the message, because it outlives this call.
  const auto refuse = [](std::string message) {
    return [message](std::string_view) -> std::expected<int, json::ReadError> {
      return std::unexpected(json::ReadError{message});
    };
  };
  const auto accept = [](std::string_view body) -> std::expected<std::string, json::ReadError> {
    return std::string(body);
  };
  const auto echo = [](const auto& value) { return text_reply(200, "accepted " + std::string(value)); };
  // It takes an int because that is what the refusing readers would yield. They always fail, so it
  // never runs.
  const auto never = [](const int&) { return text_reply(200, "unreachable"); };

  RouteTable table;
  // This route comes first so that a POST to /x meets a 405 before any 400. The walk then gives
  // 400 "first", 400 "second" and not-found from both y routes, and the reply is "first": the
  // strongest refusal wins, and the earliest among equals.
  table.routes.push_back(plain_route("get-only", "GET", Execution::io_thread, [] { return text_reply(200, "get"); }));
  table.routes.push_back(json_route("x", "POST", Execution::io_thread, refuse("first"), never));
  table.routes.push_back(json_route("x", "POST", Execution::io_thread, refuse("second"), never));
  // The refusing y stands before the accepting one; in the other order, the test could not show
  // that the search goes on after a refusal.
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
  // The method matches here and only the path differs, so no method refusal is involved, yet the
  // reply is the same 405.
  gets.routes.push_back(plain_route("a", "GET", Execution::io_thread, [] { return text_reply(200, "a"); }));
  const auto outcome = route_request(gets, "GET", "/b");
  EXPECT_EQ(outcome.status, 405u);
  EXPECT_EQ(outcome.body, kMethodNotAllowed);
  // An empty table refuses every request as not allowed.
  EXPECT_EQ(route_request(RouteTable{}, "GET", "/a").status, 405u);
}

TEST(FirstPathSegment, IsTheTextUpToTheNextSlashOrQuery) {
  EXPECT_EQ(first_path_segment("/ping"), "ping");
  EXPECT_EQ(first_path_segment("/ping/x/y?z"), "ping");
  // The query ends the segment, so the slash after the question mark plays no part.
  EXPECT_EQ(first_path_segment("/ping?a/b"), "ping");
  EXPECT_EQ(first_path_segment("/"), "");
  EXPECT_EQ(first_path_segment(""), "");
  // Text that does not start with a slash has no first segment. The path of an absolute-form
  // target must therefore be cut out before this call, or no named route will match.
  EXPECT_EQ(first_path_segment("http://127.0.0.1/ping"), "");
  EXPECT_EQ(first_path_segment("*"), "");
}

}  // namespace
}  // namespace velaxis::http
