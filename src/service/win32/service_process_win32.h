#pragma once

#include "service/service_process.h"

namespace velaxis::service::win32 {

// The process's ServiceProcess, as given to run_service_dispatcher; for the SCM's callbacks.
ServiceProcess& current_service_process();

}  // namespace velaxis::service::win32
