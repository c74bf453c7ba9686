#pragma once

#include <string_view>

namespace velaxis::build {

// The expected core digest baked into this build: 64 lower-case hex digits, or empty when no
// core may run. Only the composition roots read it; the logic receives it as a value.
std::string_view expected_core_digest() noexcept;

}  // namespace velaxis::build
