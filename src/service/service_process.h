#pragma once

#include <functional>

#include "service/status.h"
#include "service/stop_signal.h"

namespace velaxis::service {

// What the SCM's callbacks (the service's main function and the control handler) reach. The
// composition root creates one for the process before the dispatcher runs and never destroys it:
// the dispatcher may return, and the process entry end, while the service-main thread is still
// shutting its runtime down.
struct ServiceProcess {
  StatusHandle status;
  StopSenderSlot stop_slot;
  // The Preshutdown control's pass, bounded in time by itself; empty: none.
  std::function<void()> run_shutdown_pass;
  // The service's main function after its arguments were set aside.
  std::function<void()> service_main;
};

}  // namespace velaxis::service
