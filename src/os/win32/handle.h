#pragma once

#include <windows.h>

#include "os/unique.h"

namespace velaxis::os::win32 {

// Kernel handles (files, processes, threads, events, pipes). Both null and INVALID_HANDLE_VALUE
// mean "no handle": the Win32 calls differ in which one they return on failure.
// N.B. close() keeps GetLastError intact, so that a failure path may close the handle first and
// still report the error that made it fail.
struct KernelHandleTraits {
  using native = HANDLE;
  static native invalid() noexcept { return nullptr; }
  static bool valid(native h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(native h) noexcept {
    DWORD saved = ::GetLastError();
    ::CloseHandle(h);
    ::SetLastError(saved);
  }
};

using UniqueHandle = Unique<KernelHandleTraits>;

}  // namespace velaxis::os::win32
