#include <pthread.h>

#include <string>

#include "os/thread_start_error.h"
#include "os/threads.h"

namespace velaxis::os {

OsError thread_start_error(const std::system_error& failure) {
  return os_error_from_code(static_cast<std::uint32_t>(failure.code().value()));
}

void set_current_thread_name(std::string_view name) {
  // Linux keeps at most 15 bytes and refuses longer names outright: cut the name instead.
  std::string text(name.substr(0, 15));
  (void)::pthread_setname_np(::pthread_self(), text.c_str());
}

}  // namespace velaxis::os
