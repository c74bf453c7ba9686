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

  // 2. /start, 3. /stop: added with the version-1 handlers.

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
