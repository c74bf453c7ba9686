/*
 * Checks, one error code at a time, whether a failed accept is put down to the pending connection,
 * to exhausted resources or to something else.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <boost/asio/error.hpp>

#include "http/accept_failure.h"

namespace velaxis::http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

TEST(AcceptFailure, OnlyAFailureOfThePendingConnectionIsRetriedAtOnce) {
  // Asio's names stand for the platform's own codes, so most rows serve both systems; the rows
  // inside the conditional exist on one side only. Running out of descriptors, buffers or memory
  // counts as exhaustion, while a bad descriptor or an invalid argument is neither that nor the
  // connection's fault.
  const struct {
    error_code ec;
    AcceptFailure kind;
  } cases[] = {
      {asio::error::connection_reset, AcceptFailure::connection},
      {asio::error::connection_aborted, AcceptFailure::connection},
      {asio::error::timed_out, AcceptFailure::connection},
      {asio::error::network_unreachable, AcceptFailure::connection},
#ifdef _WIN32
      {error_code(64, boost::system::system_category()), AcceptFailure::connection},  // ERROR_NETNAME_DELETED
      {error_code(59, boost::system::system_category()), AcceptFailure::connection},  // ERROR_UNEXP_NET_ERR
#else
      {error_code(EPROTO, boost::system::system_category()), AcceptFailure::connection},
#endif
      {asio::error::no_descriptors, AcceptFailure::exhaustion},
      {make_error_code(boost::system::errc::too_many_files_open_in_system), AcceptFailure::exhaustion},
      {asio::error::no_buffer_space, AcceptFailure::exhaustion},
      {asio::error::no_memory, AcceptFailure::exhaustion},
      {asio::error::bad_descriptor, AcceptFailure::other},
      {asio::error::invalid_argument, AcceptFailure::other},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the error's text identifies the failing one.
    SCOPED_TRACE(c.ec.message());
    EXPECT_EQ(classify_accept_failure(c.ec), c.kind);
  }
}

}  // namespace
}  // namespace velaxis::http
