#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include <boost/system/error_code.hpp>

namespace velaxis::http {

// Limits on every read, fixed for the product; tests shorten them. And whether cross-site
// requests are refused before routing: the product's server refuses them, servers in tests of
// other things may not care.
struct ServerOptions {
  // A keep-alive connection that sends nothing for this long is closed. Long enough that a GUI
  // polling /ping every minute or so keeps its connection; short enough that abandoned
  // connections do not pile up.
  std::chrono::milliseconds idle_timeout{120'000};
  // A request (or reply) that makes no progress to completion within this time, counted from
  // its first byte, has its connection closed: a stalled or slow-dripping client holds a
  // connection no longer than this.
  std::chrono::milliseconds request_timeout{30'000};
  // At a graceful stop, a reply still being written gets at most this long to reach a client
  // that may not be reading it: the stop must end within the service's wait hint.
  std::chrono::milliseconds stop_write_timeout{2'000};
  // Deadlines are checked by one sweep per event loop at this period, not by a timer per read:
  // a deadline fires up to two periods late, never early. A loop without connections does not
  // sweep at all.
  std::chrono::milliseconds sweep_interval{1'000};
  // The largest request body read; a larger one is refused with a body read error.
  std::size_t body_limit = 1024 * 1024;
  // After an accept failed for want of descriptors, buffers or memory (or for a reason that may
  // last), the server waits this long before it accepts again. A failure of one pending
  // connection is retried at once.
  std::chrono::milliseconds accept_retry_delay{100};
  // For tests: sees the error of each accept (none when it succeeded) and returns the one the
  // server goes on with, to stage failures that real sockets give only on some systems. Empty:
  // the accept's own.
  std::function<boost::system::error_code(boost::system::error_code)> on_accept;
  // Requests that a web page could have sent are answered 403 before routing (CrossSiteCheck).
  bool refuse_cross_site = true;
};

}  // namespace velaxis::http
