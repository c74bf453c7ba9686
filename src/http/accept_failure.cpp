/*
 * Sorts an accept error into one of three classes: failures of the single connection are tested
 * first, platform codes included, then shortages, and a code that matches neither is other.
 */
#include "http/accept_failure.h"

#include <boost/asio/error.hpp>

namespace velaxis::http {

namespace asio = boost::asio;
namespace errc = boost::system::errc;

AcceptFailure classify_accept_failure(const boost::system::error_code& ec) {
  if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
      ec == asio::error::network_reset || ec == asio::error::timed_out || ec == asio::error::host_unreachable ||
      ec == asio::error::network_unreachable || is_platform_connection_failure(ec)) {
    return AcceptFailure::connection;
  }
  // no_descriptors is the process's own limit, too_many_files_open_in_system the system-wide one.
  if (ec == asio::error::no_descriptors || ec == errc::too_many_files_open_in_system ||
      ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
    return AcceptFailure::exhaustion;
  }
  return AcceptFailure::other;
}

}  // namespace velaxis::http
