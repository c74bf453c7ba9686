#include "os/thread_priority.h"

#include <pthread.h>
#include <sched.h>

namespace velaxis::os {

void set_current_thread_priority(ThreadPriority priority) noexcept {
  if (priority != ThreadPriority::background) return;
#ifdef SCHED_IDLE
  // Runs only when no thread of a normal policy wants the processor; allowed without privilege.
  sched_param param{};
  param.sched_priority = 0;
  static_cast<void>(::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param));
#endif
}

}  // namespace velaxis::os
