#include <fcntl.h>

#include "http/socket_inheritance.h"

namespace velaxis::http {

os::Result<void> make_non_inheritable(NativeSocket socket) {
  const int flags = ::fcntl(socket, F_GETFD);
  if (flags == -1 || ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC) == -1) return std::unexpected(os::last_os_error());
  return {};
}

}  // namespace velaxis::http
