#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "http/route.h"
#include "hub/procedures/owner_admission.h"
#include "hub/procedures/owner_answer.h"
#include "hub/procedures/owner_params.h"
#include "hub/procedures/start_params.h"
#include "log/sink.h"
#include "pipe_probe/probe.h"

namespace velaxis::hub {

// What the handlers of the product's routes are built from.
struct ProductRouteDeps {
  std::string expected_digest;          // 64 lower-case hex digits, or empty
  std::uint64_t boot_epoch = 0;
  std::function<std::string()> logs_body;  // the recent log lines, as /logs answers them
  std::function<pipe_probe::PipeProbeOutcome()> run_pipe_probe;  // empty: no /pipe-probe route
  // The version-1 handlers (handle_v1_start, handle_v1_stop): the reply body of each.
  std::function<std::string(const StartParams&)> v1_start;
  std::function<std::string()> v1_stop;
  // The owner-protocol procedures (owner_start, owner_stop): the answer of each.
  std::function<OwnerAnswer(const OwnerStartParams&)> owner_start;
  std::function<OwnerAnswer(const OwnerStopParams&)> owner_stop;
  // The gate in front of both procedures (OwnerAdmission::refuse), on the same blocking task:
  // an answer refuses the request in place of the procedure. Empty: no gate (tests of routing).
  std::function<std::optional<OwnerAnswer>(std::string_view route, const OwnerClaim&, const os::TcpEnds&)>
      admit_owner;
  // Where the line about a decision task that did not complete goes (the log channel); it must
  // outlive the table.
  log::Sink& log;
};

// The product's control surface: GET /ping, POST /start and /stop, GET /logs, GET /pipe-probe
// (when given a probe), POST /owner-start and /owner-stop (when given their procedures).
// The table's order is the order in which routing tries the routes: /ping, /start, /stop,
// /logs, /pipe-probe, /owner-start, /owner-stop for those it holds.
http::RouteTable build_product_routes(ProductRouteDeps deps);

}  // namespace velaxis::hub
