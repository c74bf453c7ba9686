#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "http/route.h"
#include "json/value.h"
#include "pipe_probe/probe.h"
#include "service/hub/owner_params.h"
#include "service/hub/start_params.h"

namespace velaxis::hub {

// What the handlers of the product's routes are built from.
struct RouteDeps {
  std::string expected_digest;          // 64 lower-case hex digits, or empty
  std::uint64_t boot_epoch = 0;
  std::function<std::string()> logs_body;  // the recent log lines, as /logs answers them
  std::function<pipe_probe::PipeProbeOutcome()> run_pipe_probe;  // empty: no /pipe-probe route
  // The version-1 handlers (handle_v1_start, handle_v1_stop): the reply body of each.
  std::function<std::string(const StartParams&)> v1_start;
  std::function<std::string()> v1_stop;
  // The owner-protocol procedures (owner_start, owner_stop): the JSON answer of each.
  std::function<json::Object(const OwnerStartParams&)> owner_start;
  std::function<json::Object(const OwnerStopParams&)> owner_stop;
  // Where the line about a decision task that did not complete goes (log_line).
  std::function<void(std::string)> log_line;
};

// The control surface, in its fixed order:
//   1 GET /ping, 2 POST /start, 3 POST /stop, 4 GET /logs, 5 GET /pipe-probe,
//   6 POST /owner-start, 7 POST /owner-stop.
// Only the routes whose handlers exist are in it; each later one goes in at its place.
http::RouteTable build_route_table(RouteDeps deps);

}  // namespace velaxis::hub
