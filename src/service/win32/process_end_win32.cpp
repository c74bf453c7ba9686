#include <windows.h>

#include "service/win32/scm_win32.h"

namespace velaxis::service::win32 {

void end_process_now(std::uint32_t exit_code) {
  // TerminateProcess rather than ExitProcess: ExitProcess runs DLL detach code and CRT exit
  // handlers on this thread while the others are killed mid-way, and can hang on a lock one of
  // them held (the log lock of a stuck write, a runtime worker's). Ending at once is the point.
  ::TerminateProcess(::GetCurrentProcess(), exit_code);
  // Not reached; should the call ever fail, the process still must not go on.
  ::ExitProcess(exit_code);
}

}  // namespace velaxis::service::win32
