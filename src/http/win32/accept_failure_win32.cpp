#include <windows.h>

#include "http/accept_failure.h"

namespace velaxis::http {

bool is_platform_connection_failure(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case ERROR_NETNAME_DELETED:     // AcceptEx: the client reset the connection before it completed
    case ERROR_UNEXP_NET_ERR:       // the same, as Wine reports it
    case ERROR_CONNECTION_ABORTED:  // ended locally before it was accepted
      return true;
    default:
      return false;
  }
}

}  // namespace velaxis::http
