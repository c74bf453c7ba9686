#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "http/reply.h"
#include "os/tcp_peers.h"
#include "runtime/queued_work.h"

namespace velaxis::http {

// Where a handler runs: on the connection's I/O thread (it must not block for long), or on the
// runtime's pool for blocking work while the request only waits for its result.
enum class Execution { io_thread, blocking_pool };

using Handler = std::function<Reply()>;

// Turns a request body into a handler bound to the typed record it holds, or the reader's
// message when the body is not such a record. `ends` is the connection the request came on, as
// the server sees it.
using BodyBinder = std::function<std::expected<Handler, std::string>(std::string_view body, const os::TcpEnds& ends)>;

struct Route {
  std::string name;    // the first path segment it answers: "ping" for /ping
  std::string method;  // compared exactly: "GET", "POST"
  Execution execution = Execution::io_thread;
  // Exactly one of these three says what the route does:
  std::shared_ptr<const Reply> constant;  // the same reply every time (the HTTP layer may keep its bytes)
  Handler handler;                        // no request body is read
  BodyBinder bind_json;                   // a JSON body is read and parsed first
  // The reply when the work handed to the blocking pool failed or was not run (dropped at
  // shutdown, past its queue budget, withdrawn at a stop); empty: a 500 with an empty body.
  std::function<Reply(const runtime::BlockingFailure& failure)> on_blocking_failure;
  // How long a request may wait for a free thread of the blocking pool: one that has not
  // started by then is not run, and answered with its failure reply (kind `expired`).
  std::chrono::steady_clock::duration queue_budget = std::chrono::steady_clock::duration::max();

  bool reads_body() const { return static_cast<bool>(bind_json); }
};

// A route with a fixed reply, answered on the I/O thread.
Route constant_route(std::string name, std::string method, Reply reply);

// A route without a request body.
Route plain_route(std::string name, std::string method, Execution execution, Handler handler);

// A route whose JSON body is read into a record by `parse` (body text -> std::expected<T, E>,
// E having a `message`) and then handed to `handle` (const T& -> Reply, or const T& and the
// connection's os::TcpEnds -> Reply for a handler that asks who sent the request).
template <class Parse, class Handle>
Route json_route(std::string name, std::string method, Execution execution, Parse parse, Handle handle) {
  Route route;
  route.name = std::move(name);
  route.method = std::move(method);
  route.execution = execution;
  route.bind_json = [parse = std::move(parse), handle = std::move(handle)](
                        std::string_view body, const os::TcpEnds& ends) -> std::expected<Handler, std::string> {
    auto record = parse(body);
    if (!record) return std::unexpected(std::move(record.error().message));
    using Record = std::remove_cvref_t<decltype(*record)>;
    if constexpr (std::is_invocable_v<const Handle&, const Record&, const os::TcpEnds&>) {
      return Handler([handle, value = std::move(*record), ends]() { return handle(value, ends); });
    } else {
      return Handler([handle, value = std::move(*record)]() { return handle(value); });
    }
  };
  return route;
}

// The routes, tried in their order.
class RouteTable {
 public:
  std::vector<Route> routes;
};

// What routing needs to know of a request before its body.
struct RequestHead {
  std::string_view method;
  std::string_view target;                      // origin-form: path and optional query
  std::optional<std::string_view> content_type;  // absent: no Content-Type header
  os::TcpEnds ends{};                            // the connection, as the server sees it
};

// The result of reading the whole request body: its text, or the transport's error text.
using BodyRead = std::expected<std::string_view, std::string>;

// A refusal sent as the reply: text/plain; charset=utf-8 when the body is not empty.
struct Rejection {
  unsigned status = 0;
  std::string body;
  friend bool operator==(const Rejection&, const Rejection&) = default;
};

// The route that takes the request reads a body: read it whole and decide again with it.
struct NeedsBody {
  std::size_t route = 0;
  friend bool operator==(const NeedsBody&, const NeedsBody&) = default;
};

struct Accepted {
  std::size_t route = 0;
  Handler handler;  // empty for a constant route
};

using RouteDecision = std::variant<Accepted, NeedsBody, Rejection>;

inline constexpr std::string_view kMethodNotAllowedText = "HTTP method not allowed";
inline constexpr std::string_view kUnsupportedContentTypeText = "The request's content-type is not supported";

// Matches a request to the table. `body` is null until the body has been read; a decision of
// NeedsBody asks for it. Pure: the same inputs give the same decision, so deciding again with
// the body repeats every refusal made before it.
RouteDecision decide_route(const RouteTable& table, const RequestHead& head, const BodyRead* body);

// The first segment of a request target's path: "ping" for "/ping/x?y"; empty for a target
// that is not a path.
std::string_view first_path_segment(std::string_view target);

// True when a Content-Type value is a valid media type application/json, parameters allowed.
bool is_json_media_type(std::string_view content_type);

}  // namespace velaxis::http
