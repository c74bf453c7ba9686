#pragma once

// A connection table for tests: each connection the test adds is listed with the process that
// owns its client end, or with no owner (as Wine lists every connection).
//
//   fakes::FakeTcpPeers peers;
//   const auto ends = peers.add(gui_pid);            // the ends as the server sees them
//   peers.add_unowned();                             // listed, owner not reported
//   peers.fail(fakes::general_failure());            // the table cannot be read

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "os/tcp_peers.h"

namespace velaxis::fakes {

class FakeTcpPeers final : public os::TcpPeers {
 public:
  static constexpr os::Ipv4Endpoint kServer{0x7f000001, 47991};

  os::Result<os::TcpPeer> peer(const os::TcpEnds& ends) override {
    std::lock_guard lock(mutex_);
    ++lookups_;
    if (error_) return std::unexpected(*error_);
    if (ends.local != kServer) return os::TcpPeer{};
    const auto it = owners_.find(ends.remote.port);
    if (it == owners_.end()) return os::TcpPeer{};
    auto answer = os::TcpPeer{true, it->second};
    // A lookup after the n-th sees the connection's owner change (it closed, its port reused).
    if (lookups_ > change_after_) answer.pid = changed_pid_;
    return answer;
  }

  // A connection from a new client port, owned by `pid`; the ends as the server sees them.
  os::TcpEnds add(std::optional<std::uint32_t> pid) {
    std::lock_guard lock(mutex_);
    const std::uint16_t port = next_port_++;
    owners_[port] = pid;
    return os::TcpEnds{kServer, os::Ipv4Endpoint{0x7f000001, port}};
  }
  os::TcpEnds add_unowned() { return add(std::nullopt); }
  // Ends of a connection the table does not hold.
  os::TcpEnds unlisted() {
    std::lock_guard lock(mutex_);
    return os::TcpEnds{kServer, os::Ipv4Endpoint{0x7f000001, next_port_++}};
  }

  void fail(os::OsError error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  // Lookups after the `n`-th report `pid` as the owner of every listed connection.
  void change_owner_after(std::size_t n, std::optional<std::uint32_t> pid) {
    std::lock_guard lock(mutex_);
    change_after_ = n;
    changed_pid_ = pid;
  }
  std::size_t lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint16_t, std::optional<std::uint32_t>> owners_;
  std::uint16_t next_port_ = 50000;
  std::optional<os::OsError> error_;
  std::size_t lookups_ = 0;
  std::size_t change_after_ = static_cast<std::size_t>(-1);
  std::optional<std::uint32_t> changed_pid_;
};

}  // namespace velaxis::fakes
