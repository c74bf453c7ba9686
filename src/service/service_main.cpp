#include "service/service_main.h"

#include "runtime/runtime.h"

namespace velaxis::service {

void run_service_main(const ServiceMainDeps& deps) {
  auto runtime = deps.create_runtime();
  if (!runtime) {
    deps.terminate_unreportable(std::string(kRuntimeName) + " runtime creation failed: " + runtime.error());
    return;
  }
  // The body has reported its own outcome to the SCM; nothing is left to do with it here.
  (void)deps.run_body(**runtime);
  // Pending tasks (the watchdog among them) are dropped; blocking work still running (a digest,
  // a probe, a stuck owner task) is abandoned, not waited for.
  (*runtime)->shutdown();
}

}  // namespace velaxis::service
