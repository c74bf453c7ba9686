// The connection table and the process user of either build, with real loopback connections:
// each adapter test adds what only its platform does.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "os/current_process.h"
#include "os/processes.h"
#include "os/tcp_peers.h"
#include "support/started_core.h"

namespace velaxis::os {
namespace {

namespace ip = boost::asio::ip;

Ipv4Endpoint ipv4(const ip::tcp::endpoint& e) { return Ipv4Endpoint{e.address().to_v4().to_uint(), e.port()}; }

// A connection of this process to itself, and its ends as the accepting side sees them.
struct Loopback {
  Loopback() : acceptor(context, ip::tcp::endpoint(ip::address_v4::loopback(), 0)), client(context), served(context) {
    client.connect(acceptor.local_endpoint());
    acceptor.accept(served);
    ends = TcpEnds{ipv4(served.local_endpoint()), ipv4(served.remote_endpoint())};
  }
  boost::asio::io_context context;
  ip::tcp::acceptor acceptor;
  ip::tcp::socket client, served;
  TcpEnds ends;
};

TEST(SystemTcpPeers, TheClientEndOfALoopbackConnectionIsFoundWithItsProcess) {
  Loopback connection;
  const auto peer = system_tcp_peers().peer(connection.ends);
  ASSERT_TRUE(peer) << peer.error().message;
  EXPECT_TRUE(peer->listed);
#ifdef _WIN32
  // Wine lists the connection but names no owner for any socket (its table says pid 0); Windows
  // names this process.
  if (peer->pid) EXPECT_EQ(*peer->pid, current_process_id());
#else
  EXPECT_EQ(peer->pid, current_process_id());
#endif

  // The same ends seen from the client's side name the accepting socket, which is this process's
  // too; ends that no socket has are not listed.
  const TcpEnds reversed{connection.ends.remote, connection.ends.local};
  EXPECT_TRUE(system_tcp_peers().peer(reversed).value().listed);
  TcpEnds nobody = connection.ends;
  nobody.remote.port = static_cast<std::uint16_t>(nobody.remote.port == 1 ? 2 : 1);
  EXPECT_EQ(system_tcp_peers().peer(nobody).value(), TcpPeer{});
}

TEST(SystemProcesses, AChildRunsAsTheUserOfItsParent) {
  auto& p = system_processes();
  auto own = p.open(current_process_id(), ProcessAccess::query_limited);
  ASSERT_TRUE(own) << own.error().message;
  const auto user = p.user(*own);
  ASSERT_TRUE(user) << user.error().message;
  EXPECT_FALSE(user->empty());
  const auto core = test::start_core("run");
  ASSERT_TRUE(core.process.valid());
  EXPECT_EQ(p.user(core.process), *user);
}

}  // namespace
}  // namespace velaxis::os
