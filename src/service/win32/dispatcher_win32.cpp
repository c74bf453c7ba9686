#include <windows.h>

#include <string>

#include "os/error.h"
#include "os/standard_error.h"
#include "service/win32/scm_win32.h"
#include "service/win32/service_name_win32.h"
#include "service/win32/service_process_win32.h"

namespace velaxis::service::win32 {

namespace {

// Written once, on the process's first thread, before the dispatcher can call anything; only
// read afterwards. The SCM's callbacks carry no context of ours, so this is how they find it.
ServiceProcess* g_process = nullptr;

// The service takes no arguments: whatever the SCM passes is ignored.
void WINAPI service_main_entry(DWORD /*argc*/, LPWSTR* /*argv*/) {
  enable_redirection_guard();
  g_process->service_main();
}

}  // namespace

ServiceProcess& current_service_process() { return *g_process; }

int run_service_dispatcher(ServiceProcess& process) {
  g_process = &process;
  // The table takes a writable name; the dispatcher only reads it while it runs.
  auto name = kServiceNameWide;
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), &service_main_entry}, {nullptr, nullptr}};
  if (::StartServiceCtrlDispatcherW(table)) return 0;
  const os::OsError error = os::last_os_error();
  // There is no console mode: outside the SCM the service body never runs.
  os::write_standard_error("Error: the service control dispatcher could not start: " + error.message +
                           "; velaxis-helper.exe runs only as the service " + std::string(kServiceName) + "\n");
  return 1;
}

}  // namespace velaxis::service::win32
