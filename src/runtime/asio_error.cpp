/*
 * Converts Boost error codes by category, because the same number can mean different errors in
 * different categories.
 */
#include "runtime/asio_error.h"

namespace velaxis::runtime {

namespace {

bool is_system(const boost::system::error_code& ec) { return ec.category() == boost::system::system_category(); }

}  // namespace

os::OsError to_os_error(const boost::system::error_code& ec) {
  if (is_system(ec)) return os::os_error_from_code(static_cast<std::uint32_t>(ec.value()));
  // The category supplies the message here; looking its number up as a system code could describe
  // an unrelated error.
  return os::make_os_error(static_cast<std::uint32_t>(ec.value()), ec.message());
}

std::string error_text(const boost::system::error_code& ec) {
  if (is_system(ec)) return os::os_error_from_code(static_cast<std::uint32_t>(ec.value())).message;
  return ec.message();
}

}  // namespace velaxis::runtime
