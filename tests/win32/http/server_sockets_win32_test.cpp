// The server's sockets under Wine: neither the listener nor an accepted connection may be
// inherited by a process the service starts (the core), or a core left running would hold the
// port and the connections.

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "http/route.h"
#include "http/server.h"
#include "os/clock.h"
#include "runtime/runtime.h"
#include "support/raw_client.h"

namespace velaxis::http {
namespace {

// Every socket of this process whose own address has `port`: the server's listener and the
// connections it accepted (a client's socket has an ephemeral port of its own). Handle values
// are multiples of four; the search stops well above what a test process opens.
std::vector<SOCKET> sockets_on_port(std::uint16_t port) {
  std::vector<SOCKET> found;
  for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
    const auto s = static_cast<SOCKET>(value);
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
        ::ntohs(address.sin_port) == port) {
      found.push_back(s);
    }
  }
  return found;
}

bool inheritable(SOCKET s) {
  DWORD flags = 0;
  EXPECT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags)) << ::GetLastError();
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

TEST(ServerSockets, ListenerAndAcceptedConnectionsAreNotInheritable) {
  auto runtime = runtime::Runtime::create(1);
  ASSERT_TRUE(runtime) << runtime.error();
  auto table = std::make_shared<RouteTable>();
  table->routes.push_back(constant_route("ping", "GET", text_reply(200, "pong")));
  auto bound = Server::bind(**runtime, os::system_clock(), table, "127.0.0.1", 0, 16);
  ASSERT_TRUE(bound) << bound.error().message;
  auto& server = **bound;
  server.start();

  // Two connections the server has accepted: each has been answered.
  test::RawClient first(server.port());
  test::RawClient second(server.port());
  for (auto* client : {&first, &second}) {
    client->send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_NE(client->read_reply(), "");
  }

  const auto server_sockets = sockets_on_port(server.port());
  EXPECT_EQ(server_sockets.size(), 3u) << "the listener and two connections";
  for (const SOCKET s : server_sockets) EXPECT_FALSE(inheritable(s)) << "socket " << s;

  // Without being told otherwise, a socket is inheritable: what the server sets is what the
  // check above sees.
  const SOCKET plain = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(plain, INVALID_SOCKET);
  EXPECT_TRUE(inheritable(plain));
  ::closesocket(plain);

  server.stop_gracefully();
  server.wait_drained();
}

}  // namespace
}  // namespace velaxis::http
