#include "runtime/asio_error.h"

namespace velaxis::runtime {

os::OsError to_os_error(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os::os_error_from_code(static_cast<std::uint32_t>(ec.value()));
  return os::make_os_error(static_cast<std::uint32_t>(ec.value()), ec.message());
}

}  // namespace velaxis::runtime
