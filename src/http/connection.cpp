#include "http/connection.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "http/request_framing.h"
#include "http/request_guard.h"
#include "http/request_target.h"
#include "http/wire.h"
#include "runtime/asio_error.h"
#include "runtime/run_blocking.h"
#include "text/ascii.h"

namespace velaxis::http {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Bytes asked of the socket per read: a whole request head in one read almost always, and few
// reads for a body near the limit.
constexpr std::size_t kReadSize = 16 * 1024;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The body read's error when the body did not arrive within the request timeout.
constexpr std::string_view kBodyTimeoutText = "timed out";

Reply rejection_reply(const Rejection& rejection) {
  if (rejection.body.empty()) return Reply{rejection.status, {}, {}, {}};
  return text_reply(rejection.status, rejection.body);
}

}  // namespace

Connection::Connection(std::shared_ptr<ServerCore> core, LoopConnections& hub, Socket socket)
    : core_(std::move(core)), hub_(hub), socket_(std::move(socket)) {
  registration_ = hub_.connections.insert(hub_.connections.end(), this);
  hub_.wake_sweep(core_->clock);
  error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  // Only the peek of watch_for_client_close is synchronous; it must never block the loop.
  socket_.non_blocking(true, ignored);
}

Connection::~Connection() {
  hub_.connections.erase(registration_);
  core_->connection_ended();
}

void Connection::enter(Phase phase) {
  phase_ = phase;
  switch (phase) {
    case Phase::idle:
      deadline_ = hub_.now + core_->options.idle_timeout + core_->options.sweep_interval;
      break;
    case Phase::reading_head:
    case Phase::reading_body:
    case Phase::writing:
    case Phase::lingering:
      deadline_ = hub_.now + core_->options.request_timeout + core_->options.sweep_interval;
      break;
    case Phase::processing:
      break;  // a handler may take as long as it takes; a graceful stop waits for it
  }
}

void Connection::close() {
  error_code ignored;
  socket_.shutdown(asio::socket_base::shutdown_both, ignored);
  // N.B. Cancelled before the close: under Wine a write still pending when its socket closes
  // may never complete, and the connection would then never end.
  socket_.cancel(ignored);
  socket_.close(ignored);
}

void Connection::sweep(Clock::time_point now) {
  if (phase_ == Phase::processing) {
    if (queued_ && now >= queued_->deadline()) {
      queued_->withdraw({runtime::BlockingFailure::Kind::expired, "it waited in the queue past its budget"});
    }
    return;
  }
  if (now < deadline_) return;
  if (phase_ == Phase::reading_body) {
    // The head is complete, so the client is told why before the connection closes: the read
    // ends with the timeout and the request is refused as a failed body read.
    if (!body_timed_out_) {
      body_timed_out_ = true;
      error_code ignored;
      socket_.cancel(ignored);
    }
    return;
  }
  close();
}

void Connection::stop(Clock::time_point now) {
  switch (phase_) {
    case Phase::idle:
    case Phase::reading_head:
    case Phase::lingering:
    // N.B. A request whose body has not all arrived has not been acted on: it is closed without
    // an answer, like one whose head is incomplete. Waiting for its body would let any client
    // hold the stop for a whole request timeout.
    case Phase::reading_body:
      close();
      return;
    case Phase::processing:
      // Work that no thread has started yet never will; the answer says so. Work already running
      // is waited for: it may be acting on the slot.
      if (queued_) queued_->withdraw({runtime::BlockingFailure::Kind::stopped, "the service is stopping"});
      return;
    case Phase::writing:
      deadline_ = std::min(deadline_, now + core_->options.stop_write_timeout);
      return;
  }
}

void Connection::watch_for_client_close(std::shared_ptr<runtime::QueuedWork> queued) {
  socket_.async_wait(Socket::wait_read, [self = shared_from_this(), queued = std::move(queued)](error_code ec) {
    if (ec || self->queued_ != queued) return;  // cancelled: the work ended first
    // Readable: the client closed (or reset), or sent bytes of a next request, which stay
    // unread. Only a close is taken as the client's going away; a half-closed client that still
    // reads counts as gone too.
    char byte = 0;
    error_code peeked;
    const std::size_t n = self->socket_.receive(asio::buffer(&byte, 1), Socket::message_peek, peeked);
    if (peeked == asio::error::would_block || peeked == asio::error::try_again) {
      self->watch_for_client_close(std::move(queued));
      return;
    }
    if (n > 0 && !peeked) return;
    queued->withdraw({runtime::BlockingFailure::Kind::abandoned, "the client closed the connection"});
  });
}

asio::awaitable<error_code> Connection::read_some() {
  auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(kReadSize), kAwait);
  buffer_.commit(n);
  co_return ec;
}

// Empty lines before a request line are ignored (RFC 9112): some clients end a body with an
// extra CRLF.
void Connection::skip_empty_lines() {
  const auto data = buffer_.data();
  const auto* bytes = static_cast<const char*>(data.data());
  std::size_t n = 0;
  while (n < data.size()) {
    if (bytes[n] == '\n') {
      n += 1;
    } else if (bytes[n] == '\r' && n + 1 < data.size() && bytes[n + 1] == '\n') {
      n += 2;
    } else {
      break;
    }
  }
  buffer_.consume(n);
}

asio::awaitable<error_code> Connection::read_request_head() {
  parser_.emplace();
  // The body limit is applied once the route is known: a route that reads no body never looks
  // at the declared length.
  parser_->body_limit(boost::none);
  skip_empty_lines();
  enter(buffer_.size() != 0 ? Phase::reading_head : Phase::idle);
  for (;;) {
    if (!parser_->got_some()) skip_empty_lines();
    // A lone CR may begin an empty line or a request line: the next byte tells.
    const bool lone_cr = buffer_.size() == 1 && *static_cast<const char*>(buffer_.data().data()) == '\r';
    if (buffer_.size() != 0 && !lone_cr) {
      if (phase_ == Phase::idle) enter(Phase::reading_head);
      error_code ec;
      const auto used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (parser_->is_header_done()) co_return error_code{};
      if (!ec) continue;
      if (ec != beast_http::error::need_more) co_return ec;
    }
    // N.B. The stop may have come while this connection was still writing its last reply, so
    // it did not close the connection: a head still incomplete then is not waited for either.
    if (core_->stopping.load(std::memory_order_relaxed)) co_return error_code(asio::error::eof);
    const auto ec = co_await read_some();
    if (ec) co_return ec;
  }
}

asio::awaitable<BodyRead> Connection::read_body() {
  const auto limit = core_->options.body_limit;
  // A declared length above the limit is refused before anything is read or allocated for it.
  if (const auto length = parser_->content_length(); length && *length > limit) {
    co_return std::unexpected(beast_http::make_error_code(beast_http::error::body_limit).message());
  }
  parser_->body_limit(limit);  // bounds a chunked body as it arrives
  parser_->eager(true);

  // A client that waits for permission before sending the body gets it now.
  const auto& request = parser_->get();
  if (request.version() >= 11) {
    if (auto expect = request.find(beast_http::field::expect);
        expect != request.end() && text::equals_ascii_nocase(expect->value(), "100-continue")) {
      auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(kContinue), kAwait);
      if (body_timed_out_) co_return std::unexpected(std::string(kBodyTimeoutText));
      if (ec) co_return std::unexpected(runtime::error_text(ec));
    }
  }

  while (!parser_->is_done()) {
    if (buffer_.size() != 0) {
      error_code ec;
      const auto used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (parser_->is_done()) break;
      if (!ec) continue;
      if (ec != beast_http::error::need_more) co_return std::unexpected(runtime::error_text(ec));
    }
    // N.B. Checked before every read: bytes that completed a read just as the timeout cancelled
    // it must not start another read that nothing would end.
    if (body_timed_out_) co_return std::unexpected(std::string(kBodyTimeoutText));
    auto ec = co_await read_some();
    if (body_timed_out_) co_return std::unexpected(std::string(kBodyTimeoutText));
    if (ec) {
      if (ec == asio::error::eof) ec = beast_http::error::partial_message;
      co_return std::unexpected(runtime::error_text(ec));
    }
  }
  co_return std::string_view(parser_->get().body());
}

asio::awaitable<Reply> Connection::run_handler(const Route& route, Handler handler) {
  const auto failed = [&route](const runtime::BlockingFailure& why) {
    if (route.on_blocking_failure) return route.on_blocking_failure(why);
    return Reply{500, {}, {}, {}};
  };
  if (route.execution == Execution::blocking_pool) {
    queued_ = std::make_shared<runtime::QueuedWork>(
        core_->clock, os::deadline_after(core_->clock.monotonic_now(), route.queue_budget));
    watch_for_client_close(queued_);
    auto result = co_await runtime::async_run_queued(core_->runtime.blocking(), queued_, std::move(handler));
    queued_.reset();
    error_code ignored;
    socket_.cancel(ignored);  // the watch
    if (!result) {
      if (result.error().kind == runtime::BlockingFailure::Kind::abandoned) close();
      co_return failed(result.error());
    }
    co_return std::move(*result);
  }
  try {
    co_return handler();
  } catch (const std::exception&) {
  } catch (...) {
  }
  co_return Reply{500, {}, {}, {}};
}

asio::awaitable<bool> Connection::write_parts(std::string_view head, std::string_view body, bool keep_alive,
                                              bool head_request) {
  enter(Phase::writing);
  ConnectionTail tail = ConnectionTail::close;
  if (keep_alive) tail = http10_ ? ConnectionTail::keep_alive : ConnectionTail::keep_open;
  const std::array<asio::const_buffer, 3> buffers{asio::buffer(head), asio::buffer(connection_tail(tail)),
                                                  head_request ? asio::const_buffer() : asio::buffer(body)};
  auto [ec, n] = co_await asio::async_write(socket_, buffers, kAwait);
  co_return !ec;
}

asio::awaitable<bool> Connection::write_prepared(const PreparedReply& reply, bool keep_alive, bool head_request) {
  return write_parts(reply.head, reply.body, keep_alive, head_request);
}

asio::awaitable<bool> Connection::write_reply(const Reply& reply, bool keep_alive, bool head_request) {
  head_.clear();
  append_reply_head(head_, reply);
  return write_parts(head_, reply.body, keep_alive, head_request);
}

asio::awaitable<void> Connection::write_and_close(unsigned status) {
  // N.B. No co_await inside a condition or with a temporary argument: GCC 12 miscompiles both.
  const Reply reply{status, {}, {}, {}};
  const bool written = co_await write_reply(reply, false, false);
  if (written) co_await linger();
  close();
}

// Closing a socket that still has unread request bytes makes the system reset the connection,
// and a reset can destroy the reply before the client has read it. So the server only ends its
// sending side and discards what the client still sends until it closes too, bounded by the
// request timeout (and by a graceful stop).
asio::awaitable<void> Connection::linger() {
  if (core_->stopping.load(std::memory_order_relaxed)) co_return;
  error_code ec;
  socket_.shutdown(asio::socket_base::shutdown_send, ec);
  if (ec) co_return;
  enter(Phase::lingering);
  while (!ec) {
    buffer_.clear();
    ec = co_await read_some();
  }
}

asio::awaitable<void> Connection::refuse_malformed_head(const error_code& ec) {
  // A closed or idle connection just ends; a malformed head gets an answer first.
  if (ec == beast_http::error::header_limit) {
    co_await write_and_close(431);
  } else if (ec.category() == beast_http::make_error_code(beast_http::error::bad_method).category() &&
             ec != beast_http::error::end_of_stream && ec != beast_http::error::partial_message) {
    co_await write_and_close(400);
  }
}

os::TcpEnds Connection::ends() const {
  // An IPv6 or closed socket leaves the ends zero: no connection table lists those.
  const auto endpoint = [](const asio::ip::tcp::endpoint& e) {
    if (!e.address().is_v4()) return os::Ipv4Endpoint{};
    return os::Ipv4Endpoint{e.address().to_v4().to_uint(), e.port()};
  };
  error_code local_error, remote_error;
  const auto local = socket_.local_endpoint(local_error);
  const auto remote = socket_.remote_endpoint(remote_error);
  if (local_error || remote_error) return {};
  return os::TcpEnds{endpoint(local), endpoint(remote)};
}

std::optional<Reply> Connection::guard() const {
  if (!core_->options.refuse_cross_site) return std::nullopt;
  CrossSiteCheck check(core_->port);
  const auto& request = parser_->get();
  for (const auto& field : request) check.header(field.name_string(), field.value());
  if (const auto target = split_request_target(request.target()); target.absolute) {
    check.absolute_target(target.scheme, target.authority);
  }
  if (!check.refused()) return std::nullopt;
  return text_reply(403, std::string(kCrossSiteRefusalText));
}

asio::awaitable<Connection::Answer> Connection::route() {
  const RouteTable& table = *core_->routes;
  const auto& request = parser_->get();
  // An absolute-form target is routed by its path, like the origin-form one.
  RequestHead head{request.method_string(), split_request_target(request.target()).path, std::nullopt};
  if (auto type = request.find(beast_http::field::content_type); type != request.end()) {
    head.content_type = type->value();
  }
  head.ends = ends();
  auto decision = decide_route(table, head, nullptr);
  if (std::holds_alternative<NeedsBody>(decision)) {
    enter(Phase::reading_body);
    const BodyRead body = co_await read_body();
    enter(Phase::processing);
    decision = decide_route(table, head, &body);
  }
  Answer answer;
  if (auto* accepted = std::get_if<Accepted>(&decision)) {
    const Route& route = table.routes[accepted->route];
    if (route.constant) {
      answer.prepared = core_->prepared[accepted->route];
    } else {
      answer.reply = co_await run_handler(route, std::move(accepted->handler));
    }
  } else if (auto* rejection = std::get_if<Rejection>(&decision)) {
    answer.reply = rejection_reply(*rejection);
  }
  co_return answer;
}

asio::awaitable<bool> Connection::write_answer(const Answer& answer) {
  const auto& request = parser_->get();
  const bool head_request = request.method() == beast_http::verb::head;
  // A body left unread (a route that reads none, or a failed read) would be taken for the next
  // request: such a connection closes after its reply.
  const bool keep_alive =
      request.keep_alive() && parser_->is_done() && !core_->stopping.load(std::memory_order_relaxed);

  bool written = false;
  if (answer.prepared) {
    written = co_await write_prepared(*answer.prepared, keep_alive, head_request);
  } else if (answer.reply) {
    written = co_await write_reply(*answer.reply, keep_alive, head_request);
  }
  if (!written) co_return false;
  if (keep_alive) co_return true;
  // A client whose body stalled sends nothing more: draining it would only hold the connection
  // for another timeout.
  if (!body_timed_out_ && (!parser_->is_done() || buffer_.size() != 0)) co_await linger();
  co_return false;
}

asio::awaitable<void> Connection::run() {
  for (;;) {
    // N.B. Checked before waiting: a stop given while the last reply was written must not
    // leave this connection waiting for a request that will never be served.
    if (core_->stopping.load(std::memory_order_relaxed) && buffer_.size() == 0) break;

    const error_code ec = co_await read_request_head();
    if (ec) {
      co_await refuse_malformed_head(ec);
      break;
    }
    if (const unsigned refusal = framing_refusal(parser_->get()); refusal != 0) {
      co_await write_and_close(refusal);
      break;
    }
    enter(Phase::processing);
    http10_ = parser_->get().version() < 11;

    Answer answer;
    answer.reply = guard();
    if (!answer.reply) answer = co_await route();
    const bool open = co_await write_answer(answer);
    if (!open) break;
  }
  close();
}

}  // namespace velaxis::http
