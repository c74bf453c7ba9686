#pragma once

#include "log/sink.h"
#include "pipe_probe/probe.h"

namespace velaxis::pipe_probe {

// The probe at service start, run on the blocking pool: its two lines go straight to helper.log
// through `log` (helper.log itself), not through the log channel, so they are in the file even
// when the channel's mirror has not run yet.
void run_startup_pipe_probe(const PipeProbeDeps& deps, log::Sink& log);

}  // namespace velaxis::pipe_probe
