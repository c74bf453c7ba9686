#pragma once

#include <memory>

#include "os/processes.h"

namespace velaxis::launcher {

// A started core process. Releasing it closes its handles and leaves the process running;
// stop_core ends it.
struct CoreChild {
  os::ProcessHandle process;  // all access: id, creation time, termination, waits
  os::ThreadHandle main_thread;  // only closed
  // The read end of the core's standard-error pipe: present after spawn_core, moved out by
  // start_stderr_mirror.
  std::unique_ptr<os::PipeReadEnd> stderr_read;
};

}  // namespace velaxis::launcher
