#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#if defined(_MSC_VER) && !defined(__clang__)
#include <__msvc_int128.hpp>
#endif

namespace velaxis::watchdog {

// A signed 128-bit integer: GCC's and Clang's built-in one, MSVC's library type.
#if defined(_MSC_VER) && !defined(__clang__)
using Int128 = std::_Signed128;
#else
__extension__ typedef __int128 Int128;
#endif

// Milliseconds since 1970-01-01T00:00:00Z of a text "YYYY-MM-DDTHH:MM:SS[.fraction]Z", or nothing.
// The clock fields are not range-checked (25:61:61 counts on arithmetically) and the day is not
// checked against its month (February 31st is a day of March); the fraction's first three
// digits are the milliseconds. The arithmetic is signed 128-bit, so no year overflows it.
std::optional<Int128> parse_utc_timestamp(std::string_view text);

}  // namespace velaxis::watchdog
