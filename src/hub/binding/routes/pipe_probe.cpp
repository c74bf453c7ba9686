#include "hub/binding/routes/pipe_probe.h"

#include <optional>
#include <string>
#include <utility>

namespace velaxis::hub {
namespace {

http::Reply probe_reply(const pipe_probe::PipeProbeResult& result) {
  auto document = pipe_probe::render_json(result);
  if (!document) return http::json_reply(std::nullopt);
  return http::json_reply(std::move(*document));
}

}  // namespace

http::Route pipe_probe_route(std::function<pipe_probe::PipeProbeOutcome()> run_probe) {
  http::Route route = http::plain_route("pipe-probe", "GET", http::Execution::blocking_pool, [run_probe = std::move(run_probe)] {
    pipe_probe::PipeProbeOutcome outcome = run_probe();
    if (!outcome) return probe_reply(pipe_probe::join_failure_result());
    return probe_reply(*outcome);
  });
  // A probe that never started for want of a free thread within the caller's budget is answered
  // as a probe that ran out of it: timed out, nothing else known.
  route.queue_budget = pipe_probe::kCallerBudget;
  route.on_blocking_failure = [](const runtime::BlockingFailure& failure) {
    if (failure.kind != runtime::BlockingFailure::Kind::expired) return probe_reply(pipe_probe::join_failure_result());
    pipe_probe::PipeProbeResult result;
    result.timed_out = true;
    result.record(pipe_probe::kLayerTimeout,
                  "probe exceeded " + std::to_string(pipe_probe::kCallerBudget.count()) + "ms budget");
    return probe_reply(result);
  };
  return route;
}

}  // namespace velaxis::hub
