#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "os/error.h"

namespace velaxis::http {

// Keeps every other socket from binding the acceptor's address (SO_EXCLUSIVEADDRUSE), set
// before the bind. Natively there is nothing to set: Linux refuses a second bind of a
// listening address unless both sockets ask for SO_REUSEPORT.
os::Result<void> set_exclusive_address(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace velaxis::http
