/*
 * Builds OsError values from errno codes, with strerror's text as message.
 */
#include <cerrno>
#include <cstring>

#include "os/error.h"

namespace velaxis::os {

OsError os_error_from_code(std::uint32_t code) {
  return make_os_error(code, std::strerror(static_cast<int>(code)));
}

// Call it before another library call can overwrite errno.
OsError last_os_error() { return os_error_from_code(static_cast<std::uint32_t>(errno)); }

bool is_interrupted(const OsError& error) noexcept { return error.code == EINTR; }

}  // namespace velaxis::os
