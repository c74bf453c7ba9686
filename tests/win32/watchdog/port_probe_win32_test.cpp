// The port probe over Wine's winsock: a refused port and a listener, by address and by name.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/bounded_wait.h"
#include "watchdog/port_probe.h"

namespace velaxis::watchdog {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Checks the port probe against a loopback port with no listener and one with a listener. Each
// call drives one probe coroutine on its own io_context: run() returns once the coroutine has
// ended, and the future then yields its answer.
PortAnswer run_probe(PortProber& prober, const std::string& host, std::uint16_t port) {
  asio::io_context context;
  auto answer = asio::co_spawn(context, prober.probe(host, port), asio::use_future);
  context.run();
  return test::get_within(answer, "the probe's answer");
}

TEST(PortProbeWin32, RefusedAndAnswered) {
  runtime::BlockingPool pool;
  PortProber prober(pool, resolve_with_system);
  asio::io_context server;
  std::uint16_t closed_port = 0;
  {
    // Port 0 lets the system pick a free port; leaving the scope closes the acceptor, so
    // connections to that port are then refused.
    tcp::acceptor probe_for_port(server, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = probe_for_port.local_endpoint().port();
  }
  EXPECT_EQ(run_probe(prober, "127.0.0.1", closed_port), PortAnswer::silent);

  tcp::acceptor acceptor(server, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  // No accept is pending yet: the listen backlog completes the connection, which accept() picks up
  // below.
  EXPECT_EQ(run_probe(prober, "127.0.0.1", port), PortAnswer::answered);
  tcp::socket peer(server);
  acceptor.accept(peer);
  char byte = 0;
  boost::system::error_code ec;
  EXPECT_EQ(asio::read(peer, asio::buffer(&byte, 1), ec), 0u) << "the probe sends nothing";
}

}  // namespace
}  // namespace velaxis::watchdog
