#pragma once

#include <functional>
#include <string_view>

#include "pipe_probe/probe.h"

namespace velaxis::pipe_probe {

// The probe at service start, run on the blocking pool: its two lines go straight to helper.log
// through `log_write`, not through the log channel, so they are in the file even when the
// channel's mirror has not run yet.
void run_startup_pipe_probe(const PipeProbeDeps& deps, const std::function<void(std::string_view)>& log_write);

}  // namespace velaxis::pipe_probe
