#include <winsock2.h>
#include <windows.h>

#include "http/socket_inheritance.h"

namespace velaxis::http {

os::Result<void> make_non_inheritable(NativeSocket socket) {
  // A SOCKET is a kernel handle to this call.
  const SOCKET s = socket;
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0)) {
    return std::unexpected(os::last_os_error());
  }
  return {};
}

}  // namespace velaxis::http
