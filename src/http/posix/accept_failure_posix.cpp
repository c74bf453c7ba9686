#include <cerrno>

#include "http/accept_failure.h"

namespace velaxis::http {

bool is_platform_connection_failure(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  // Linux hands network errors already pending on the new connection to accept() and asks
  // callers to treat them like EAGAIN (accept(2)).
  switch (ec.value()) {
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
#ifdef ENONET
    case ENONET:
#endif
    case EOPNOTSUPP:
    case EPERM:  // a firewall rule refused the connection
      return true;
    default:
      return false;
  }
}

}  // namespace velaxis::http
