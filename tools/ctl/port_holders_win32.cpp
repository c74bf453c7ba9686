/*
 * Reads the system's table of IPv4 TCP listeners and keeps the rows that match the port on
 * loopback or the wildcard address. Where a row has an owner, its pid leads to the executable's
 * name. A failed table read is returned as an error; a failed name lookup just leaves the name
 * empty.
 */
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <vector>

#include "os/utf8.h"
#include "port_holders.h"

namespace velaxis::ctl {

namespace {

std::string image_name_of(std::uint32_t pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  // Room for the longest path Windows allows; on success the call sets size to the length without
  // the terminator.
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  const bool ok = ::QueryFullProcessImageNameW(process, 0, path.data(), &size) != FALSE;
  ::CloseHandle(process);
  if (!ok) return {};
  path.resize(size);
  const auto slash = path.find_last_of(L"\\/");
  return os::wide_to_utf8(slash == std::wstring::npos ? path : path.substr(slash + 1)).value_or("");
}

}  // namespace

os::Result<std::vector<PortHolder>> port_holders(std::uint16_t port) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the call that sizes it and the one that fills it.
  for (int attempt = 0; attempt < 5 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    // The first try has room for one row, later ones the size the failed call wrote back.
    table.resize(size == 0 ? sizeof(MIB_TCPTABLE_OWNER_PID) : size);
    size = static_cast<DWORD>(table.size());
    rc = ::GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
  }
  if (rc != NO_ERROR) return std::unexpected(os::os_error_from_code(rc));
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
  std::vector<PortHolder> out;
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows->table[i];
    // The port sits in network byte order in the DWORD's low 16 bits: port 80 reads as 0x5000.
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
    const std::uint32_t address = ntohl(row.dwLocalAddr);
    if (address != INADDR_LOOPBACK && address != INADDR_ANY) continue;
    out.push_back({row.dwOwningPid, row.dwOwningPid != 0 ? image_name_of(row.dwOwningPid) : std::string(),
                   address == INADDR_ANY});
  }
  return out;
}

}  // namespace velaxis::ctl
