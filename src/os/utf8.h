#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velaxis::os {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) noexcept;

// Conversions used by the Win32 adapters (UTF-16 exists only there). A conversion of text that
// is not valid fails instead of substituting characters.
std::optional<std::wstring> utf8_to_wide(std::string_view text);
std::optional<std::string> wide_to_utf8(std::wstring_view text);

}  // namespace velaxis::os
