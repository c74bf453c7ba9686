// The peer of a local connection natively: /proc/net/tcp gives the socket's inode, and the
// process whose descriptor table holds "socket:[inode]" owns it. Only the processes this one may
// inspect are found (the same user's, or all for root), as on Windows the table is the system's.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "os/posix/fd.h"
#include "os/tcp_peers.h"

namespace velaxis::os {
namespace {

using posix::UniqueFd;

struct DirCloser {
  void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

Result<std::string> read_whole(const char* path) {
  UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file) return std::unexpected(last_os_error());
  std::string text;
  char buf[16384];
  for (;;) {
    const auto n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// "0100007F:BB47": the address as the kernel's 32-bit word printed in hex (on a little-endian
// machine the bytes of 127.0.0.1 read backwards), then the port in hex.
bool parse_endpoint(std::string_view text, Ipv4Endpoint& out) {
  const auto colon = text.find(':');
  if (colon != 8) return false;
  std::uint32_t raw = 0;
  std::uint16_t port = 0;
  if (std::from_chars(text.data(), text.data() + 8, raw, 16).ec != std::errc{}) return false;
  if (std::from_chars(text.data() + 9, text.data() + text.size(), port, 16).ec != std::errc{}) return false;
  unsigned char bytes[4];
  std::memcpy(bytes, &raw, 4);  // network order in memory
  out.address = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
                bytes[3];
  out.port = port;
  return true;
}

std::string_view next_word(std::string_view& line) {
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = line.find(' ');
  const auto word = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return word;
}

// The inode of the socket whose local end is `own` and remote end `other`, 0 when none.
unsigned long find_inode(const std::string& table, const Ipv4Endpoint& own, const Ipv4Endpoint& other) {
  std::string_view rest(table);
  bool header = true;
  while (!rest.empty()) {
    const auto eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    if (header) {
      header = false;
      continue;
    }
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    next_word(line);
    Ipv4Endpoint local, remote;
    if (!parse_endpoint(next_word(line), local) || !parse_endpoint(next_word(line), remote)) continue;
    if (local != own || remote != other) continue;
    for (int i = 0; i < 6; ++i) next_word(line);
    const auto inode_text = next_word(line);
    unsigned long inode = 0;
    if (std::from_chars(inode_text.data(), inode_text.data() + inode_text.size(), inode).ec != std::errc{}) return 0;
    return inode;
  }
  return 0;
}

bool all_digits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// The first process whose descriptor table holds the socket.
std::optional<std::uint32_t> owner_of(unsigned long inode) {
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  UniqueDir proc(::opendir("/proc"));
  if (!proc) return std::nullopt;
  while (const dirent* entry = ::readdir(proc.get())) {
    if (!all_digits(entry->d_name)) continue;
    const std::string fd_dir = std::string("/proc/") + entry->d_name + "/fd";
    UniqueDir fds(::opendir(fd_dir.c_str()));
    if (!fds) continue;  // another user's process, or gone
    while (const dirent* fd = ::readdir(fds.get())) {
      if (!all_digits(fd->d_name)) continue;
      char target[64];
      const auto link = fd_dir + "/" + fd->d_name;
      const auto n = ::readlink(link.c_str(), target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) != wanted.size()) continue;
      if (std::string_view(target, static_cast<std::size_t>(n)) == wanted) {
        return static_cast<std::uint32_t>(std::strtoul(entry->d_name, nullptr, 10));
      }
    }
  }
  return std::nullopt;
}

class PosixTcpPeers final : public TcpPeers {
 public:
  Result<TcpPeer> peer(const TcpEnds& ends) override {
    auto table = read_whole("/proc/net/tcp");
    if (!table) return std::unexpected(table.error());
    const auto inode = find_inode(*table, ends.remote, ends.local);
    // A socket whose process has gone keeps its row with inode 0 until the kernel is done with it.
    if (inode == 0) return TcpPeer{};
    return TcpPeer{true, owner_of(inode)};
  }
};

}  // namespace

TcpPeers& system_tcp_peers() {
  static PosixTcpPeers peers;
  return peers;
}

}  // namespace velaxis::os
