#include "support/bounded_wait.h"
#include "watchdog/port_probe.h"

#include <condition_variable>
#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace velaxis::watchdog {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A resolver that blocks until released, standing in for a system resolver that hangs. Its state
// is shared with the pool thread, which may still be leaving the call after the test ends.
class HangingResolver {
 public:
  HostResolver function() {
    return [state = state_](const std::string&) {
      std::unique_lock lock(state->mutex);
      ++state->calls;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released; });
      return std::vector<asio::ip::address>{asio::ip::make_address("127.0.0.1")};
    };
  }
  void wait_for_call() {
    std::unique_lock lock(state_->mutex);
    test::wait_until(state_->changed, lock, [&] { return state_->calls > 0; }, "a call of the resolver");
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }
  ~HangingResolver() { release(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

PortAnswer run_probe(PortProber& prober, const std::string& host, std::uint16_t port) {
  asio::io_context context;
  auto answer = asio::co_spawn(context, prober.probe(host, port), asio::use_future);
  context.run();
  return test::get_within(answer, "the probe's answer");
}

std::uint16_t unused_port() {
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

// For the cases that must see an answer: the product's 100 ms covers a loopback connection
// and a resolution on the pool, which a loaded test machine can take longer to schedule.
constexpr std::chrono::seconds kPatient{10};

class PortProbeTest : public ::testing::Test {
 protected:
  runtime::BlockingPool pool;
};

TEST_F(PortProbeTest, AListenerIsAnsweredAndSeesAConnectionThatClosesWithoutData) {
  asio::io_context server;
  tcp::acceptor acceptor(server, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  PortProber prober(pool, resolve_with_system, kPatient);
  EXPECT_EQ(run_probe(prober, "127.0.0.1", port), PortAnswer::answered);

  tcp::socket peer(server);
  acceptor.accept(peer);
  char byte = 0;
  boost::system::error_code ec;
  const std::size_t n = asio::read(peer, asio::buffer(&byte, 1), ec);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST_F(PortProbeTest, ARefusedPortIsSilent) {
  PortProber prober(pool, resolve_with_system);
  EXPECT_EQ(run_probe(prober, "127.0.0.1", unused_port()), PortAnswer::silent);
}

TEST_F(PortProbeTest, ANameIsResolvedOnThePoolAndEachAddressTried) {
  asio::io_context server;
  tcp::acceptor acceptor(server, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  std::vector<std::string> asked;
  PortProber prober(pool, [&](const std::string& host) {
    asked.push_back(host);
    // The first address refuses; the second answers.
    return std::vector<asio::ip::address>{asio::ip::make_address("127.0.0.2"), asio::ip::make_address("127.0.0.1")};
  }, kPatient);
  EXPECT_EQ(run_probe(prober, "LocalHost", port), PortAnswer::answered);
  EXPECT_EQ(asked, std::vector<std::string>{"LocalHost"});
}

TEST_F(PortProbeTest, ANameThatResolvesToNothingOrThrowsIsSilent) {
  PortProber none(pool, [](const std::string&) { return std::vector<asio::ip::address>{}; });
  EXPECT_EQ(run_probe(none, "nowhere", 80), PortAnswer::silent);
  PortProber throws(pool, [](const std::string&) -> std::vector<asio::ip::address> { throw std::runtime_error("x"); });
  EXPECT_EQ(run_probe(throws, "nowhere", 80), PortAnswer::silent);
}

TEST_F(PortProbeTest, AHangingResolverIsLeftBehindAtTheDeadline) {
  asio::io_context server;
  tcp::acceptor acceptor(server, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  HangingResolver resolver;
  PortProber prober(pool, resolver.function());
  // The loop runs dry although the resolution never finishes: it holds no work on the loop.
  EXPECT_EQ(run_probe(prober, "localhost", acceptor.local_endpoint().port()), PortAnswer::silent);
  resolver.release();
}

TEST_F(PortProbeTest, ALoopTornDownDuringResolutionIsNeverTouchedAgain) {
  HangingResolver resolver;
  PortProber prober(pool, resolver.function());
  {
    auto context = std::make_unique<asio::io_context>();
    asio::co_spawn(*context, prober.probe("localhost", 80), asio::detached);
    context->run_one();  // the probe starts and hands the name to the pool
    resolver.wait_for_call();
    context.reset();     // the probe's frame goes with its loop
  }
  // Finishing now must not post into the destroyed loop (ASan would report it).
  resolver.release();
  pool.shutdown();
}

}  // namespace
}  // namespace velaxis::watchdog
