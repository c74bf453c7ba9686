/*
 * Writes the whole text to descriptor 2, resuming after short or interrupted writes; on false,
 * part may already be written.
 */
#include <unistd.h>

#include <cerrno>

#include "os/standard_error.h"

namespace velaxis::os {

bool write_standard_error(std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace velaxis::os
