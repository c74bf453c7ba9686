#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "os/error.h"

namespace velaxis::http {

using NativeSocket = boost::asio::ip::tcp::socket::native_handle_type;

// Keeps a process that this one starts from inheriting the socket. The service starts the core,
// which may outlive it: a core holding the listener or a connection would keep port 47991 taken
// and connections open after the service ended. Windows sockets are inheritable by default.
os::Result<void> make_non_inheritable(NativeSocket socket);

}  // namespace velaxis::http
