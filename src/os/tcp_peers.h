#pragma once

#include <cstdint>
#include <optional>

#include "os/error.h"

namespace velaxis::os {

// An IPv4 address and port, both in host byte order (127.0.0.1 is 0x7f000001).
struct Ipv4Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;

  friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

// One TCP connection as one of its ends sees it: its own address and the other end's.
struct TcpEnds {
  Ipv4Endpoint local;
  Ipv4Endpoint remote;

  friend bool operator==(const TcpEnds&, const TcpEnds&) = default;
};

// What the system's connection table says of the other end of a connection.
struct TcpPeer {
  // The table holds a socket whose own end is `ends.remote` and whose other end is `ends.local`.
  bool listed = false;
  // The process that owns that socket; absent when the table does not say (Wine reports no
  // owner for any connection).
  std::optional<std::uint32_t> pid;

  friend bool operator==(const TcpPeer&, const TcpPeer&) = default;
};

// Which process is at the other end of a local connection: the service learns who asks, rather
// than believing who a request says it is. Windows: GetExtendedTcpTable (TCP_TABLE_OWNER_PID_ALL);
// natively /proc/net/tcp and the processes' descriptor tables.
class TcpPeers {
 public:
  virtual ~TcpPeers() = default;
  // `ends` as this side of the connection sees it.
  virtual Result<TcpPeer> peer(const TcpEnds& ends) = 0;
};

// The platform's connection table.
TcpPeers& system_tcp_peers();

}  // namespace velaxis::os
