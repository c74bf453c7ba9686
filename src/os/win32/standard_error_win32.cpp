/*
 * Writes text unbuffered to the process's standard error and reports failure as false.
 */
#include <windows.h>

#include "os/standard_error.h"

namespace velaxis::os {

bool write_standard_error(std::string_view text) noexcept {
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  // Null means the process has no standard error, as in a GUI program.
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  while (!text.empty()) {
    DWORD chunk = text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!::WriteFile(h, text.data(), chunk, &written, nullptr)) return false;
    text.remove_prefix(written);
  }
  return true;
}

}  // namespace velaxis::os
