#include "http/exclusive_address.h"

namespace velaxis::http {

os::Result<void> set_exclusive_address(boost::asio::ip::tcp::acceptor&) { return {}; }

}  // namespace velaxis::http
