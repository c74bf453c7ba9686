/*
 * Serves GET /pipe-probe by running the supplied probe as blocking work and rendering its result
 * as JSON. A probe that returns no result and a blocking task that fails both answer with the same
 * join-failure document, rendered the same way as a real result.
 */
#include "service/hub/routes/pipe_probe.h"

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
  route.on_blocking_failure = [](std::string_view) { return probe_reply(pipe_probe::join_failure_result()); };
  return route;
}

}  // namespace velaxis::hub
