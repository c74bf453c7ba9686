#include "watchdog/utc_timestamp.h"

#include <limits>
#include <string>

namespace velaxis::watchdog {
namespace {

// ASCII digits only, with an optional leading "+"; the value must fit `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A signed 64-bit decimal number with an optional "+" or "-".
std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (text.starts_with('-')) {
    negative = true;
    text.remove_prefix(1);
  } else if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+') return std::nullopt;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  auto magnitude = parse_unsigned(text, limit);
  if (!magnitude) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(*magnitude);
  if (*magnitude == 0) return 0;
  return -static_cast<std::int64_t>(*magnitude - 1) - 1;
}

// Splits at every `sep`; exactly `n` parts or nothing.
template <std::size_t N>
bool split_exactly(std::string_view text, char sep, std::string_view (&parts)[N]) {
  std::size_t count = 0;
  for (;;) {
    const std::size_t at = text.find(sep);
    if (count == N) return false;
    parts[count++] = text.substr(0, at);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return count == N;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (H. Hinnant's
// days_from_civil), for any year; a day past the end of its month runs on into the next.
Int128 days_from_civil(Int128 y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const Int128 era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);                      // [0, 399]
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;         // [0, 395]
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                    // [0, 146126]
  return era * 146097 + static_cast<Int128>(doe) - 719468;
}

}  // namespace

std::optional<Int128> parse_utc_timestamp(std::string_view text) {
  if (!text.ends_with('Z')) return std::nullopt;
  text.remove_suffix(1);
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const std::string_view date = text.substr(0, t);
  const std::string_view time = text.substr(t + 1);

  std::string_view date_parts[3];
  if (!split_exactly(date, '-', date_parts)) return std::nullopt;
  const auto year = parse_signed(date_parts[0]);
  const auto month = parse_unsigned(date_parts[1], std::numeric_limits<std::uint32_t>::max());
  const auto day = parse_unsigned(date_parts[2], std::numeric_limits<std::uint32_t>::max());
  if (!year || !month || !day) return std::nullopt;

  const std::size_t dot = time.find('.');
  const std::string_view clock = time.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view("0") : time.substr(dot + 1);

  std::string_view clock_parts[3];
  if (!split_exactly(clock, ':', clock_parts)) return std::nullopt;
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  const auto hours = parse_unsigned(clock_parts[0], kU32);
  const auto minutes = parse_unsigned(clock_parts[1], kU32);
  const auto seconds = parse_unsigned(clock_parts[2], kU32);
  if (!hours || !minutes || !seconds) return std::nullopt;

  // The first three characters, padded on the right with zeros. A multi-byte character among
  // them is cut like any other bytes and then fails as a number.
  std::string millis_text(fraction.substr(0, 3));
  millis_text.resize(3, '0');
  const auto millis = parse_unsigned(millis_text, kU32);
  if (!millis) return std::nullopt;

  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  const Int128 days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  const Int128 secs = days * 86400 + static_cast<Int128>(*hours) * 3600 + static_cast<Int128>(*minutes) * 60 +
                        static_cast<Int128>(*seconds);
  return secs * 1000 + static_cast<Int128>(*millis);
}

}  // namespace velaxis::watchdog
