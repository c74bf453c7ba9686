#include "watchdog/port_probe.h"

#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velaxis::watchdog {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Addresses = std::vector<asio::ip::address>;

// Shared between the probe and the pool thread that resolves for it. The pool thread wakes the
// probe only while it still waits: once the probe has given up, or its loop has been torn down
// with it, the loop may no longer exist.
struct Resolution {
  std::mutex mutex;
  bool waiting = true;
  std::optional<Addresses> addresses;
};

// One connection attempt. The deadline's handler closes the socket, which ends the connect; it
// shares ownership, because it may already be queued when the connect completes.
struct Attempt {
  Attempt(const asio::any_io_executor& ex, Clock::time_point deadline) : socket(ex), timer(ex, deadline) {}
  tcp::socket socket;
  asio::steady_timer timer;
};

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

Addresses resolve_with_system(const std::string& host) {
  asio::io_context context;
  tcp::resolver resolver(context);
  boost::system::error_code ec;
  const auto results = resolver.resolve(host, "", ec);
  Addresses out;
  if (ec) return out;
  for (const auto& entry : results) out.push_back(entry.endpoint().address());
  return out;
}

asio::awaitable<Addresses> PortProber::resolve(const std::string& host, Clock::time_point deadline) {
  const auto ex = co_await asio::this_coro::executor;
  auto wake = std::make_shared<asio::steady_timer>(ex, deadline);
  auto resolution = std::make_shared<Resolution>();
  // Runs when this frame ends, normally or because the loop is torn down under it.
  struct StopWaiting {
    std::shared_ptr<Resolution> r;
    ~StopWaiting() {
      std::lock_guard lock(r->mutex);
      r->waiting = false;
    }
  } stop_waiting{resolution};

  pool_.post([resolution, resolve = resolve_, host, ex, weak_wake = std::weak_ptr<asio::steady_timer>(wake)] {
    Addresses found;
    try {
      found = resolve(host);
    } catch (...) {
      found.clear();
    }
    std::lock_guard lock(resolution->mutex);
    resolution->addresses = std::move(found);
    if (!resolution->waiting) return;
    asio::post(ex, [weak_wake] {
      if (auto timer = weak_wake.lock()) timer->cancel();
    });
  });

  co_await wake->async_wait(asio::as_tuple(asio::use_awaitable));
  std::lock_guard lock(resolution->mutex);
  resolution->waiting = false;
  if (!resolution->addresses) co_return Addresses{};
  co_return std::move(*resolution->addresses);
}

asio::awaitable<PortAnswer> PortProber::probe(std::string host, std::uint16_t port) {
  const auto deadline = Clock::now() + deadline_;
  const auto ex = co_await asio::this_coro::executor;

  Addresses addresses;
  boost::system::error_code parse_error;
  const auto numeric = asio::ip::make_address(host, parse_error);
  if (!parse_error) {
    addresses.push_back(numeric);
  } else {
    addresses = co_await resolve(host, deadline);
  }

  for (const auto& address : addresses) {
    const bool stop = co_await cancelled();
    if (stop || Clock::now() >= deadline) break;
    auto attempt = std::make_shared<Attempt>(ex, deadline);
    attempt->timer.async_wait([attempt](const boost::system::error_code& ec) {
      if (!ec) attempt->socket.close();
    });
    auto [ec] = co_await attempt->socket.async_connect(tcp::endpoint(address, port), asio::as_tuple(asio::use_awaitable));
    attempt->timer.cancel();
    boost::system::error_code ignored;
    attempt->socket.close(ignored);
    if (!ec) co_return PortAnswer::answered;
  }
  co_return PortAnswer::silent;
}

}  // namespace velaxis::watchdog
