#pragma once

// The shared state of one server: what its listener, its per-loop sweeps and its connections
// hold on to. Internal to src/http.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/route.h"
#include "http/server_options.h"
#include "os/clock.h"
#include "runtime/runtime.h"

namespace velaxis::http {

class Connection;

using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
using Clock = std::chrono::steady_clock;

// A constant reply serialised once: everything before the connection tail, and the body.
struct PreparedReply {
  std::string head;
  std::string body;
};

// The connections of one event loop, touched only on that loop's thread.
//
// N.B. The shared state holds no I/O object once the server started: the last reference to it
// may go while the loops are torn down, in any order, and an I/O object must be destroyed
// before its own loop. The acceptor, the sweep timers and the sockets live in the coroutine
// frames of their loops instead.
struct LoopConnections {
  explicit LoopConnections(boost::asio::io_context& c) : context(c) {}

  boost::asio::io_context& context;
  std::list<Connection*> connections;
  // The time of the last sweep: deadlines are set from it, so no read has to ask the clock.
  Clock::time_point now{};
  // While the loop has no connection its sweep does not run (an idle service would otherwise
  // wake every loop once per period for nothing): it waits on this timer, set to never
  // expire, until a connection arrives or the server stops. Null while the sweep runs.
  boost::asio::steady_timer* parked_sweep = nullptr;

  // Called on the loop's thread when a connection registers: a parked sweep's time is stale,
  // so it is brought up to date before the connection sets a deadline from it.
  void wake_sweep(os::Clock& clock) {
    if (parked_sweep == nullptr) return;
    now = clock.monotonic_now();
    parked_sweep->cancel();
    parked_sweep = nullptr;
  }
};

struct ServerCore {
  ServerCore(runtime::Runtime& r, os::Clock& c, std::shared_ptr<const RouteTable> t, ServerOptions o)
      : runtime(r), routes(std::move(t)), options(o), clock(c),
        acceptor(std::in_place, *r.worker_contexts().front()) {}

  runtime::Runtime& runtime;
  const std::shared_ptr<const RouteTable> routes;
  std::vector<std::shared_ptr<const PreparedReply>> prepared;  // by route index; null: not constant
  const ServerOptions options;
  os::Clock& clock;
  std::uint16_t port = 0;

  // The listener, on the first worker loop, until start() hands it to the accept loop; while
  // that loop runs, `accepting_on` and `retrying_on` point at it and at its retry timer
  // (touched only on that loop's thread).
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  boost::asio::ip::tcp::acceptor* accepting_on = nullptr;
  boost::asio::steady_timer* retrying_on = nullptr;
  std::vector<std::unique_ptr<LoopConnections>> loops;

  std::atomic<bool> stopping{false};

  // Drain accounting: the server is drained once it stopped, its accept loop ended and no
  // connection is left.
  std::mutex drain_mutex;
  std::condition_variable drained;
  bool started = false;
  bool accepting = false;
  std::size_t live = 0;

  bool is_drained_locked() const { return stopping.load() && !accepting && live == 0; }
  void connection_ended();
};

}  // namespace velaxis::http
