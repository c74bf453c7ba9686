#pragma once

// The system errors the fakes report by themselves, with the texts a real adapter would give:
// Windows' messages as FormatMessageW has them, full stop included, and strerror natively.

#include <cstdint>

#include "os/error.h"

namespace velaxis::fakes {

// A Windows code with Windows' own text ("system error" for a code the table lacks), on both
// builds.
os::OsError windows_error(std::uint32_t code);

// The error of this build's adapters: `windows_code` with its Windows text on Windows,
// `posix_code` with strerror natively.
os::OsError platform_error(std::uint32_t windows_code, int posix_code);

}  // namespace velaxis::fakes
