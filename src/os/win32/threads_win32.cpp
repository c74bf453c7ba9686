#include <windows.h>

#include <string>

#include "os/thread_start_error.h"
#include "os/threads.h"
#include "os/utf8.h"

namespace velaxis::os {
namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Looked up at run time: mingw-w64's headers do not declare it, and Windows before 10 1607
// lacks it (the name is then simply not set).
SetThreadDescriptionFn set_thread_description() {
  static const SetThreadDescriptionFn fn = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return SetThreadDescriptionFn{nullptr};
    return reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetThreadDescription")));
  }();
  return fn;
}

}  // namespace

// The runtime reports an errno-style code, not the system's; a thread that cannot be created is
// a lack of resources (memory, address space for its stack).
OsError thread_start_error(const std::system_error&) { return os_error_from_code(ERROR_NOT_ENOUGH_MEMORY); }

void set_current_thread_name(std::string_view name) {
  auto fn = set_thread_description();
  if (fn == nullptr) return;
  auto wide = utf8_to_wide(name);
  if (!wide) return;
  (void)fn(::GetCurrentThread(), wide->c_str());
}

}  // namespace velaxis::os
