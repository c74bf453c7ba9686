#include "hub/binding/product_routes.h"

#include <utility>

#include "hub/binding/owner_join_failure.h"
#include "hub/binding/routes/ping.h"
#include "hub/binding/routes/pipe_probe.h"
#include "hub/procedures/owner_start.h"
#include "hub/procedures/owner_stop.h"
#include "hub/procedures/v1_start_stop.h"
#include "json/writer.h"

namespace velaxis::hub {

namespace {

http::Reply json_answer(const OwnerAnswer& answer) {
  auto text = json::write(json::Value(answer_json(answer)));
  return http::json_reply(text ? std::optional<std::string>(std::move(*text)) : std::nullopt);
}

using Admit = std::function<std::optional<OwnerAnswer>(std::string_view, const OwnerClaim&, const os::TcpEnds&)>;

template <class Params>
OwnerClaim claim_of(const Params& params) {
  return OwnerClaim{params.session_id, params.owner_process(), params.owner_generation};
}

// An owner route: the parsed record moves into one task on the blocking pool, which asks the
// gate whether the connection may speak for the owner it names and then runs the whole decision
// procedure; a task that fails, is dropped, or finds no free thread within the procedure's own
// deadline is answered with the join-failure body, after one log line.
template <class Params, class Parse>
http::Route owner_route(std::string name, Parse parse, std::function<OwnerAnswer(const Params&)> procedure,
                        Admit admit, std::chrono::milliseconds deadline, std::uint64_t epoch,
                        log::Sink& log) {
  auto route = http::json_route(
      name, "POST", http::Execution::blocking_pool, parse,
      [name, procedure = std::move(procedure), admit = std::move(admit)](const Params& params, const os::TcpEnds& ends) {
        if (admit) {
          if (auto refused = admit(name, claim_of(params), ends)) return json_answer(*refused);
        }
        return json_answer(procedure(params));
      });
  route.queue_budget = deadline;
  route.on_blocking_failure = [name, epoch, &log](const runtime::BlockingFailure&) {
    const auto answer = join_failure_answer(name, epoch);
    log.write(join_failure_line(name, answer.status));
    return json_answer(answer);
  };
  return route;
}

// A version-1 request that was not run: 200 with the reason when it never started, else (it
// threw, or the pool shut down) a 500.
http::Reply v1_not_run_reply(const runtime::BlockingFailure& failure) {
  switch (failure.kind) {
    case runtime::BlockingFailure::Kind::expired: return http::text_reply(200, std::string(kV1QueueExpiredText));
    case runtime::BlockingFailure::Kind::stopped: return http::text_reply(200, std::string(kV1StoppingText));
    default: return http::Reply{500, {}, {}, {}};
  }
}

}  // namespace

http::RouteTable build_product_routes(ProductRouteDeps deps) {
  http::RouteTable table;
  auto& routes = table.routes;

  // /ping: answered on the I/O thread from bytes prepared once.
  routes.push_back(http::constant_route("ping", "GET", ping_reply(std::move(deps.expected_digest), deps.boot_epoch)));

  // /start, /stop: on the blocking pool, not the I/O thread. A loop serves many
  // connections, and these hash a file and wait without a time limit for the old core to end:
  // on the loop they would stall every connection it serves, the GUI's /ping among them.
  // A request that found no free thread in time, or that the service's stop caught before it
  // acted, is not run and says so.
  routes.push_back(http::json_route("start", "POST", http::Execution::blocking_pool, read_start_params,
                                    [v1_start = std::move(deps.v1_start)](const StartParams& params) {
                                      return http::text_reply(200, v1_start(params));
                                    }));
  routes.push_back(http::plain_route("stop", "POST", http::Execution::blocking_pool,
                                     [v1_stop = std::move(deps.v1_stop)] { return http::text_reply(200, v1_stop()); }));
  for (auto* v1 : {&routes[routes.size() - 2], &routes.back()}) {
    v1->queue_budget = kV1QueueBudget;
    v1->on_blocking_failure = &v1_not_run_reply;
  }

  // /logs: takes the short lock of the recent lines; fine on the I/O thread.
  routes.push_back(http::plain_route("logs", "GET", http::Execution::io_thread, [logs_body = std::move(deps.logs_body)] {
    return http::Reply{200, std::string(http::kTextPlain), logs_body(), {}};
  }));

  // /pipe-probe: blocks for up to the probe's budget, so it runs on the blocking pool.
  if (deps.run_pipe_probe) routes.push_back(pipe_probe_route(std::move(deps.run_pipe_probe)));

  // /owner-start, /owner-stop: each a task on the blocking pool, bounded by its own deadline.
  if (deps.owner_start) {
    routes.push_back(owner_route<OwnerStartParams>("owner-start", read_owner_start_params, std::move(deps.owner_start),
                                                   deps.admit_owner, kOwnerStartDeadline, deps.boot_epoch,
                                                   deps.log));
  }
  if (deps.owner_stop) {
    routes.push_back(owner_route<OwnerStopParams>("owner-stop", read_owner_stop_params, std::move(deps.owner_stop),
                                                  deps.admit_owner, kOwnerStopDeadline, deps.boot_epoch,
                                                  deps.log));
  }
  return table;
}

}  // namespace velaxis::hub
