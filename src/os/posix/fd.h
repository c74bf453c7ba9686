#pragma once

#include <unistd.h>

#include <cerrno>

#include "os/unique.h"

namespace velaxis::os::posix {

struct FdTraits {
  using native = int;
  static native invalid() noexcept { return -1; }
  static bool valid(native fd) noexcept { return fd >= 0; }
  // Keeps errno, so that a failure path can close first and report afterwards. A close that
  // fails with EINTR is not repeated: on Linux the descriptor is gone either way.
  static void close(native fd) noexcept {
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
};

using UniqueFd = Unique<FdTraits>;

}  // namespace velaxis::os::posix
