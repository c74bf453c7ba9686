/*
 * Turns on SO_EXCLUSIVEADDRUSE through an Asio option type made from the raw socket constants,
 * returning a failure as an OS error.
 */
#include <winsock2.h>

#include "http/exclusive_address.h"
#include "runtime/asio_error.h"

namespace velaxis::http {

os::Result<void> set_exclusive_address(boost::asio::ip::tcp::acceptor& acceptor) {
  using ExclusiveAddressUse = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  boost::system::error_code ec;
  // Winsock takes this option only before bind, so the acceptor must be open but not yet bound.
  acceptor.set_option(ExclusiveAddressUse(true), ec);
  if (ec) return std::unexpected(runtime::to_os_error(ec));
  return {};
}

}  // namespace velaxis::http
