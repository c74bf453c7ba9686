#pragma once

#include <functional>

#include "pipe_probe/probe.h"
#include "http/route.h"

namespace velaxis::hub {

// GET /pipe-probe: runs the probe on the blocking pool and answers its result as JSON. The
// route sets no time limit of its own (the probe bounds itself). Work that ends without a
// result, or a probe that could not start its threads, is answered with the "join" result; one
// that found no free thread of the pool within the probe's budget, with the timeout result.
http::Route pipe_probe_route(std::function<pipe_probe::PipeProbeOutcome()> run_probe);

}  // namespace velaxis::hub
