/*
 * Asks Win32 for the calling process's id.
 */
#include <windows.h>

#include "os/current_process.h"

namespace velaxis::os {

// The DWORD result fits uint32_t without loss.
std::uint32_t current_process_id() noexcept { return ::GetCurrentProcessId(); }

}  // namespace velaxis::os
