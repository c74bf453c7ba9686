#include "service/hub/route_table.h"

#include <utility>

#include "service/hub/routes/ping.h"
#include "service/hub/routes/pipe_probe.h"

namespace velaxis::hub {

http::RouteTable build_route_table(RouteDeps deps) {
  http::RouteTable table;
  auto& routes = table.routes;

  // 1. /ping: answered on the I/O thread from bytes prepared once.
  routes.push_back(http::constant_route("ping", "GET", ping_reply(std::move(deps.expected_digest), deps.boot_epoch)));

  // 2. /start, 3. /stop: on the blocking pool, not the I/O thread. A loop serves many
  // connections, and these hash a file and wait without a time limit for the old core to end:
  // on the loop they would stall every connection it serves, the GUI's /ping among them.
  routes.push_back(http::json_route("start", "POST", http::Execution::blocking_pool, read_start_params,
                                    [v1_start = std::move(deps.v1_start)](const StartParams& params) {
                                      return http::text_reply(200, v1_start(params));
                                    }));
  routes.push_back(http::plain_route("stop", "POST", http::Execution::blocking_pool,
                                     [v1_stop = std::move(deps.v1_stop)] { return http::text_reply(200, v1_stop()); }));

  // 4. /logs: takes the short lock of the recent lines; fine on the I/O thread.
  routes.push_back(http::plain_route("logs", "GET", http::Execution::io_thread, [logs_body = std::move(deps.logs_body)] {
    return http::Reply{200, std::string(http::kTextPlain), logs_body(), {}};
  }));

  // 5. /pipe-probe: blocks for up to the probe's budget, so it runs on the blocking pool.
  if (deps.run_pipe_probe) routes.push_back(pipe_probe_route(std::move(deps.run_pipe_probe)));

  // 6. /owner-start, 7. /owner-stop: added with their handlers.
  return table;
}

}  // namespace velaxis::hub
