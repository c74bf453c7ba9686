#pragma once

#include <string>
#include <string_view>

namespace velaxis::launcher {

// True only when `expected` is non-empty and `actual` is byte for byte the same text: no case
// folding, no trimming. An empty expected digest means that no core may run.
bool digest_matches(std::string_view expected, std::string_view actual) noexcept;

// The version-1 start's refusal text. `actual` is empty when the file could not be read.
std::string digest_refusal_message(std::string_view expected, std::string_view actual);

}  // namespace velaxis::launcher
