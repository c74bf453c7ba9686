#pragma once

#include <string>
#include <string_view>

namespace velaxis::text {

// Full lower-case mapping (UnicodeData.txt simple mappings overridden by SpecialCasing.txt's
// unconditional entries, plus the Final_Sigma context rule). Invalid UTF-8 bytes copied unchanged.
std::string to_lower_full(std::string_view utf8);

bool is_white_space(char32_t c) noexcept;  // PropList.txt White_Space

}  // namespace velaxis::text
