#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "runtime/blocking_pool.h"

namespace velaxis::watchdog {

// Whether a TCP connection to a port was established within the probe's deadline.
enum class PortAnswer : std::uint8_t { answered, silent };

// The whole probe, resolution included, ends within this.
inline constexpr std::chrono::milliseconds kPortProbeDeadline{100};

// Turns a host name into addresses; may block for as long as the system resolver takes. No
// address (or an exception) means the name did not resolve.
using HostResolver = std::function<std::vector<boost::asio::ip::address>(const std::string& host)>;

// The system resolver (getaddrinfo).
std::vector<boost::asio::ip::address> resolve_with_system(const std::string& host);

// probe_port: connects to host:port and closes the connection at once without sending
// anything. A numeric host is used as it is; a name is resolved on the blocking pool. The
// deadline holds whatever the resolver does: a resolution still running when it passes is left
// to finish on its own, and it neither keeps the caller's loop busy nor touches it afterwards.
// Every failure is Silent. When the caller is abandoned (its loop torn down, or a cancellation
// delivered to the coroutine), the probe stops at once and its socket is closed.
class PortProber {
 public:
  // `deadline` is the product's everywhere; a test that must see an answer on a loaded machine
  // gives itself more, since the resolution waits for a pool thread of the lowest priority.
  PortProber(runtime::BlockingPool& pool, HostResolver resolve,
             std::chrono::milliseconds deadline = kPortProbeDeadline)
      : pool_(pool), resolve_(std::move(resolve)), deadline_(deadline) {}

  boost::asio::awaitable<PortAnswer> probe(std::string host, std::uint16_t port);

 private:
  boost::asio::awaitable<std::vector<boost::asio::ip::address>> resolve(const std::string& host,
                                                                       std::chrono::steady_clock::time_point deadline);

  runtime::BlockingPool& pool_;
  HostResolver resolve_;
  std::chrono::milliseconds deadline_;
};

}  // namespace velaxis::watchdog
