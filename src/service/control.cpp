#include "service/control.h"

namespace velaxis::service {

namespace {

void stop(const ControlTargets& targets) {
  // N.B. Report stop-pending before giving the stop signal: once signalled, the body may report
  // Stopped at any moment, and a stop-pending report after it would contradict it.
  report_stop_pending(targets.status);
  request_stop(targets.stop_slot);
}

}  // namespace

std::uint32_t handle_control(std::uint32_t code, const ControlTargets& targets) {
  switch (code) {
    case control::kStop:
      stop(targets);
      return control::kNoError;
    case control::kPreshutdown:
      // The pass runs while the service still serves: it is the last look at the user's proxy
      // before the system goes down, and needs nothing the stop would take away.
      if (targets.run_shutdown_pass) {
        // Whatever the pass does, the stop must follow: a pass that failed by throwing is over.
        try {
          targets.run_shutdown_pass();
        } catch (...) {
        }
      }
      stop(targets);
      return control::kNoError;
    case control::kInterrogate:
      // The SCM keeps the last reported status; repeating it would only add a report.
      return control::kNoError;
    default:
      // Shutdown (5) included: the service asks for Preshutdown instead, and accepts nothing else.
      return control::kCallNotImplemented;
  }
}

}  // namespace velaxis::service
