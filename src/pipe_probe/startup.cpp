#include "pipe_probe/startup.h"

#include <string>

namespace velaxis::pipe_probe {

void run_startup_pipe_probe(const PipeProbeDeps& deps, log::Sink& log) {
  log.write("[startup-pipe-probe] begin");
  PipeProbeOutcome outcome = run_pipe_probe(deps);
  // A probe that could not start its threads is logged the way the route answers it.
  const PipeProbeResult result = outcome ? std::move(*outcome) : join_failure_result();
  log.write("[startup-pipe-probe] result " + render_json_or_fallback(result));
}

}  // namespace velaxis::pipe_probe
