/*
 * Supplies the POSIX side of the test core with direct system calls, and its entry point, which
 * passes argv to run and ends the process with the result. Background work is detached: the accept
 * thread lasts until the process ends, and a lingering child may outlive it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

#include "platform.h"
#include "test_core.h"

namespace velaxis::test_core::platform {

// A parent sees only the low 8 bits of an exit code, so 256 would look like 0.
const std::uint64_t kMaxExitCode = 255;

// A pipe may take only part of the bytes, so the loop goes on with the rest. An interrupted write
// is retried; any other error drops what is left.
void write_stderr(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void close_stderr() noexcept { ::close(STDERR_FILENO); }

std::expected<void, std::string> start_lingering_child(std::uint64_t ms) {
  // Names the running executable whatever argv[0] or the current directory is.
  std::string self = "/proc/self/exe";
  // The child parses this as an ordinary command, so the name must match its entry in kForms.
  std::string arg = "sleep-ms:" + std::to_string(ms);
  char* argv[] = {self.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return std::unexpected(std::string("file actions"));
  // Standard input and output go to the null device: the test runner waits for its own pipes.
  (void)::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  (void)::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  (void)::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int e = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not report through errno.
  if (e != 0) return std::unexpected(std::string("posix_spawn: ") + std::strerror(e));
  return {};
}

std::uint32_t process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

std::expected<std::uint16_t, std::string> listen_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // getsockname overwrites `address` with the bound port, which is how port 0 yields the port the
  // system picked.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Copied before close, which may change errno.
    std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected(error);
  }
  std::thread([fd] {
    for (;;) {
      const int connection = ::accept(fd, nullptr, nullptr);
      if (connection >= 0) {
        ::close(connection);
      } else if (errno != EINTR && errno != ECONNABORTED) {
        return;
      }
    }
  }).detach();
  return ntohs(address.sin_port);
}

// _Exit runs no exit handlers or static destructors, which could otherwise run while the accept
// thread is still active.
void exit_process(std::uint64_t code) noexcept { std::_Exit(static_cast<int>(code)); }

}  // namespace velaxis::test_core::platform

int main(int argc, char** argv) {
  // A reader that closed the pipe makes writes fail (as on Windows) instead of killing us.
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  velaxis::test_core::platform::exit_process(static_cast<std::uint64_t>(velaxis::test_core::run(args)));
}
