#pragma once

#include <string_view>

namespace velaxis::os {

// Writes the bytes to the process's standard error. Returns false when the process has none
// (the normal case for a service) or the write failed; the caller decides whether that matters.
bool write_standard_error(std::string_view text) noexcept;

}  // namespace velaxis::os
