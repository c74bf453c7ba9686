#pragma once

// Runs requests through the routing decision as the server does, for tests of route tables.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/route.h"

namespace velaxis::test {

// What a request came to: the route that answered and its reply, or the rejection.
struct Outcome {
  unsigned status = 0;
  std::string body;
  std::string content_type;
};

// Runs a request through decide_route as the server does: a http::NeedsBody decision is decided again
// with the body (or with the transport error, when `read_error` is set).
inline Outcome route_request(const http::RouteTable& table, std::string_view method, std::string_view target,
                      std::optional<std::string_view> content_type = std::nullopt, std::string_view body = {},
                      std::optional<std::string> read_error = std::nullopt, os::TcpEnds ends = {}) {
  const http::RequestHead head{method, target, content_type, ends};
  auto decision = http::decide_route(table, head, nullptr);
  if (auto* needs = std::get_if<http::NeedsBody>(&decision)) {
    EXPECT_TRUE(table.routes[needs->route].reads_body());
    const http::BodyRead read = read_error ? http::BodyRead(std::unexpected(*read_error)) : http::BodyRead(body);
    decision = http::decide_route(table, head, &read);
    EXPECT_FALSE(std::holds_alternative<http::NeedsBody>(decision));
  }
  if (auto* rejection = std::get_if<http::Rejection>(&decision)) {
    return {rejection->status, rejection->body, rejection->body.empty() ? "" : std::string(http::kTextPlainUtf8)};
  }
  auto& accepted = std::get<http::Accepted>(decision);
  const http::Route& route = table.routes[accepted.route];
  const http::Reply reply = route.constant ? *route.constant : accepted.handler();
  return {reply.status, reply.body, reply.content_type};
}


}  // namespace velaxis::test
