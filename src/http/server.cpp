#include "http/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/accept_failure.h"
#include "http/connection.h"
#include "http/server_core.h"
#include "http/socket_inheritance.h"
#include "http/wire.h"
#include "runtime/asio_error.h"

namespace velaxis::http {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using runtime::to_os_error;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Swallows what a finished coroutine left: a connection's failure ends only that connection.
constexpr auto kIgnoreResult = [](std::exception_ptr) {};

asio::awaitable<void> accept_loop(std::shared_ptr<ServerCore> core, tcp::acceptor acceptor) {
  asio::steady_timer retry(acceptor.get_executor());
  core->accepting_on = &acceptor;
  core->retrying_on = &retry;
  std::size_t next = 0;
  while (!core->stopping.load()) {
    LoopConnections& hub = *core->loops[next];
    auto [ec, socket] = co_await acceptor.async_accept(hub.context, kAwait);
    if (core->stopping.load() || ec == asio::error::operation_aborted) break;
    if (core->options.on_accept) ec = core->options.on_accept(ec);
    if (ec) {
      error_code ignored;
      socket.close(ignored);  // not served: it must not stay open through the wait below
      // N.B. A client that connects and resets before it is accepted costs nothing but this
      // turn: waiting here would let any local user hold up every later client.
      if (classify_accept_failure(ec) == AcceptFailure::connection) continue;
      retry.expires_after(core->options.accept_retry_delay);
      co_await retry.async_wait(kAwait);
      continue;
    }
    next = (next + 1) % core->loops.size();
    // A connection that a started process could inherit is not served.
    if (!make_non_inheritable(socket.native_handle())) continue;
    {
      std::lock_guard lock(core->drain_mutex);
      ++core->live;
    }
    asio::post(hub.context, [core, &hub, socket = std::move(socket)]() mutable {
      auto connection = std::make_shared<Connection>(core, hub, std::move(socket));
      asio::co_spawn(hub.context, [connection]() { return connection->run(); }, kIgnoreResult);
    });
  }
  core->accepting_on = nullptr;
  core->retrying_on = nullptr;
  error_code ignored;
  acceptor.close(ignored);
  std::lock_guard lock(core->drain_mutex);
  core->accepting = false;
  if (core->is_drained_locked()) core->drained.notify_all();
}

// Checks the deadlines of one loop's connections once per period, and keeps the loop's coarse
// time. Parks while the loop has no connection. Ends once the server stopped and the loop has
// no connection left.
asio::awaitable<void> sweep_loop(std::shared_ptr<ServerCore> core, LoopConnections& hub) {
  asio::steady_timer timer(hub.context);
  for (;;) {
    if (hub.connections.empty()) {
      if (core->stopping.load()) co_return;
      timer.expires_at(Clock::time_point::max());
      hub.parked_sweep = &timer;
      co_await timer.async_wait(kAwait);
      hub.parked_sweep = nullptr;
      continue;
    }
    timer.expires_after(core->options.sweep_interval);
    co_await timer.async_wait(kAwait);
    hub.now = core->clock.monotonic_now();
    if (core->stopping.load() && hub.connections.empty()) co_return;
    // A sweep may close connections, whose coroutines then end later: the list is not changed
    // while it is walked.
    for (Connection* connection : hub.connections) connection->sweep(hub.now);
  }
}

}  // namespace

void ServerCore::connection_ended() {
  std::lock_guard lock(drain_mutex);
  --live;
  if (is_drained_locked()) drained.notify_all();
}

std::expected<std::unique_ptr<Server>, os::OsError> Server::bind(runtime::Runtime& runtime, os::Clock& clock,
                                                                std::shared_ptr<const RouteTable> routes,
                                                                std::string_view address, std::uint16_t port,
                                                                int backlog, ServerOptions options) {
  auto core = std::make_shared<ServerCore>(runtime, clock, std::move(routes), options);

  error_code ec;
  const auto ip = asio::ip::make_address_v4(std::string(address), ec);
  if (ec) return std::unexpected(to_os_error(ec));
  auto& acceptor = *core->acceptor;
  if (acceptor.open(tcp::v4(), ec); ec) return std::unexpected(to_os_error(ec));
  if (auto kept = make_non_inheritable(acceptor.native_handle()); !kept) return std::unexpected(kept.error());
  if (acceptor.bind(tcp::endpoint(ip, port), ec); ec) return std::unexpected(to_os_error(ec));
  if (acceptor.listen(backlog, ec); ec) return std::unexpected(to_os_error(ec));
  if (acceptor.non_blocking(true, ec); ec) return std::unexpected(to_os_error(ec));
  core->port = acceptor.local_endpoint(ec).port();
  if (ec) return std::unexpected(to_os_error(ec));

  for (const auto& route : core->routes->routes) {
    if (!route.constant) {
      core->prepared.push_back(nullptr);
      continue;
    }
    auto prepared = std::make_shared<PreparedReply>();
    append_reply_head(prepared->head, *route.constant);
    prepared->body = route.constant->body;
    core->prepared.push_back(std::move(prepared));
  }
  const auto now = core->clock.monotonic_now();
  for (auto* context : runtime.worker_contexts()) {
    core->loops.push_back(std::make_unique<LoopConnections>(*context));
    core->loops.back()->now = now;
  }
  return std::unique_ptr<Server>(new Server(std::move(core)));
}

Server::~Server() {
  bool started = false;
  {
    std::lock_guard lock(core_->drain_mutex);
    started = core_->started;
  }
  if (!started) {
    core_->acceptor.reset();  // closes the listener; no operation was ever started on it
    return;
  }
  stop_gracefully();
}

std::uint16_t Server::port() const { return core_->port; }

void Server::start() {
  {
    std::lock_guard lock(core_->drain_mutex);
    if (core_->started) return;
    core_->started = true;
    if (core_->stopping.load()) return;  // stopped before it started: drained already
    core_->accepting = true;
  }
  for (auto& hub : core_->loops) {
    LoopConnections& h = *hub;
    asio::co_spawn(h.context, sweep_loop(core_, h), kIgnoreResult);
  }
  auto executor = core_->acceptor->get_executor();
  asio::co_spawn(executor, accept_loop(core_, std::move(*core_->acceptor)), kIgnoreResult);
  core_->acceptor.reset();
}

void Server::stop_gracefully() {
  {
    std::lock_guard lock(core_->drain_mutex);
    if (core_->stopping.exchange(true)) return;
    if (!core_->started) {
      core_->acceptor.reset();  // closes the listener
      return;
    }
  }
  // Each loop's objects are touched only on that loop's thread.
  asio::post(*core_->runtime.worker_contexts().front(), [core = core_] {
    error_code ignored;
    if (core->accepting_on != nullptr) core->accepting_on->cancel(ignored);
    if (core->retrying_on != nullptr) core->retrying_on->cancel();
  });
  for (auto& hub : core_->loops) {
    asio::post(hub->context, [core = core_, &hub = *hub] {
      const auto now = core->clock.monotonic_now();
      // N.B. A stop may withdraw work whose completion closes its connection later, never
      // during this walk: completions are posted.
      for (Connection* connection : hub.connections) connection->stop(now);
      // A parked sweep sees the stop and ends.
      if (hub.parked_sweep != nullptr) {
        hub.parked_sweep->cancel();
        hub.parked_sweep = nullptr;
      }
    });
  }
}

void Server::wait_drained() {
  std::unique_lock lock(core_->drain_mutex);
  core_->drained.wait(lock, [this] { return core_->stopping.load() && (!core_->started || core_->is_drained_locked()); });
}

}  // namespace velaxis::http
