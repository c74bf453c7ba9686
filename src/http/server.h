#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "http/route.h"
#include "http/server_options.h"
#include "os/clock.h"
#include "os/error.h"
#include "runtime/runtime.h"

namespace velaxis::http {

struct ServerCore;

// The HTTP/1.1 control server: one listener, connections handed round-robin to the runtime's
// worker loops, each connection serving its requests one after another (keep-alive) through the
// route table.
class Server {
 public:
  // Binds an IPv4 listener on `address`:`port` (0: any free port) with the given backlog. No
  // address option of any kind is set: a port held by another process fails the bind, and
  // SO_EXCLUSIVEADDRUSE is left off because on Windows it keeps the port from being bound again
  // while connections this server closed itself linger, so a stop followed at once by a start
  // would fail. Windows already refuses another account's bind over a port in use. `clock`
  // gives the monotonic time of the read deadlines.
  static std::expected<std::unique_ptr<Server>, os::OsError> bind(runtime::Runtime& runtime, os::Clock& clock,
                                                                  std::shared_ptr<const RouteTable> routes,
                                                                  std::string_view address, std::uint16_t port,
                                                                  int backlog, ServerOptions options = {});

  ~Server();  // a server that never started closes its listener; a running one is told to stop
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;

  // Begins accepting. A stop given before start makes start drain at once.
  void start();

  // Idempotent, from any thread. Stops accepting at once and closes idle keep-alive
  // connections; each other connection finishes the request it is working on, then closes.
  void stop_gracefully();

  // Blocks until, after stop_gracefully, the last connection is gone (at once if none).
  void wait_drained();

 private:
  explicit Server(std::shared_ptr<ServerCore> core) : core_(std::move(core)) {}
  std::shared_ptr<ServerCore> core_;
};

}  // namespace velaxis::http
