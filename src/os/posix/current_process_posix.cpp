/*
 * Returns the calling process's id through getpid, which cannot fail.
 */
#include <unistd.h>

#include "os/current_process.h"

namespace velaxis::os {

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace velaxis::os
