#pragma once

#include <boost/system/error_code.hpp>

namespace velaxis::http {

// Why an accept failed, as far as the accept loop cares.
enum class AcceptFailure {
  // The one pending connection went wrong (reset or aborted by its client before it was
  // accepted, or a network error the system hands over on it): the next may be fine, so the
  // loop accepts again at once. Any local user can cause these at will.
  connection,
  // The process or the system is out of descriptors, buffers or memory: the loop waits a moment
  // before it tries again, so that a lasting shortage does not spin.
  exhaustion,
  // Anything else may last as well (a listener the system no longer accepts on, say): treated
  // like exhaustion.
  other,
};

AcceptFailure classify_accept_failure(const boost::system::error_code& ec);

// The platform's own codes for a failure of the pending connection, beyond the portable ones
// (an adapter per platform).
bool is_platform_connection_failure(const boost::system::error_code& ec);

}  // namespace velaxis::http
