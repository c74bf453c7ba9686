#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <vector>

#include "os/tcp_peers.h"

namespace velaxis::os {
namespace {

// The table holds addresses and ports in network byte order, the ports in the low 16 bits.
std::uint32_t host_address(DWORD network) { return ::ntohl(network); }
std::uint16_t host_port(DWORD network) { return ::ntohs(static_cast<u_short>(network & 0xffff)); }

bool same(const Ipv4Endpoint& endpoint, DWORD address, DWORD port) {
  return endpoint.address == host_address(address) && endpoint.port == host_port(port);
}

constexpr int kAttempts = 8;
constexpr std::size_t kSlackRows = 64;

class Win32TcpPeers final : public TcpPeers {
 public:
  Result<TcpPeer> peer(const TcpEnds& ends) override {
    std::vector<unsigned char> buf;
    ULONG size = 0;
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the size query and the read (connections come and go all the
    // time): ask again with the new size and room for some more rows.
    for (int attempt = 0; attempt < kAttempts && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
      buf.resize(static_cast<std::size_t>(size) + kSlackRows * sizeof(MIB_TCPROW_OWNER_PID) +
                 sizeof(MIB_TCPTABLE_OWNER_PID));
      size = static_cast<ULONG>(buf.size());
      rc = ::GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    }
    if (rc != NO_ERROR) return std::unexpected(os_error_from_code(rc));
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const auto& row = table->table[i];
      // The other end's own socket: its local end is our remote one, and the other way round.
      if (!same(ends.remote, row.dwLocalAddr, row.dwLocalPort) || !same(ends.local, row.dwRemoteAddr, row.dwRemotePort)) {
        continue;
      }
      // Pid 0 is the idle process, which owns no socket: the table does not know the owner.
      if (row.dwOwningPid == 0) return TcpPeer{true, std::nullopt};
      return TcpPeer{true, static_cast<std::uint32_t>(row.dwOwningPid)};
    }
    return TcpPeer{};
  }
};

}  // namespace

TcpPeers& system_tcp_peers() {
  static Win32TcpPeers peers;
  return peers;
}

}  // namespace velaxis::os
