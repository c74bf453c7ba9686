/*
 * Moves the calling thread one step above or below normal priority; a refusal is ignored, leaving
 * it unchanged.
 */
#include "os/thread_priority.h"

#include <windows.h>

namespace velaxis::os {

void set_current_thread_priority(ThreadPriority priority) noexcept {
  const int level = priority == ThreadPriority::responsive ? THREAD_PRIORITY_ABOVE_NORMAL : THREAD_PRIORITY_BELOW_NORMAL;
  static_cast<void>(::SetThreadPriority(::GetCurrentThread(), level));
}

}  // namespace velaxis::os
