#pragma once

#include <string_view>
#include <vector>

namespace velaxis::text {

// The text without the Unicode White_Space characters at either end. Bytes that are not valid
// UTF-8 count as ordinary characters.
std::string_view trim_white_space(std::string_view utf8);

// The pieces between separators, in order, where a separator is any White_Space character or
// one of the ASCII bytes in `also`. Empty pieces are kept.
std::vector<std::string_view> split_at_white_space(std::string_view utf8, std::string_view also);

}  // namespace velaxis::text
