/*
 * Checks how timestamp text turns into milliseconds since 1970, held as a 128-bit integer, or into
 * nothing when the text is refused. Both outcomes are rendered as text before comparing, so one
 * table column can hold a refusal, a negative count or a value too wide for 64 bits. A second test
 * computes its expected value by arithmetic, at the upper limit of the clock fields.
 */
#include "watchdog/utc_timestamp.h"

#include <gtest/gtest.h>

#include <string>

namespace velaxis::watchdog {
namespace {

// Takes digits from the lowest up and puts each in front of the last. The loop body runs before
// its test, so zero gives "0" and not an empty string.
std::string text(const std::optional<Int128>& v) {
  if (!v) return "nothing";
  Int128 x = *v;
  const bool negative = x < 0;
  std::string digits;
  do {
    // The remainder carries the sign of x: -1000 yields 0, 0, 0 and -1. Each digit is made
    // positive by itself, because negating the whole value would overflow at the type's minimum.
    const int d = static_cast<int>(x % 10);
    digits.insert(digits.begin(), static_cast<char>('0' + (d < 0 ? -d : d)));
    x /= 10;
  } while (x != 0);
  return negative ? "-" + digits : digits;
}

struct Case {
  std::string_view input;
  std::string_view millis;  // decimal, or "nothing"
};

TEST(ParseUtcTimestamp, Table) {
  // Out-of-range clock fields are added up, not refused: 25:61:61 is 90000 + 3660 + 61 = 93721 s,
  // and 1704067200 + 93721 = 1704160921.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", "0"},
      {"2024-01-01T00:00:00Z", "1704067200000"},
      {"2024-01-01T00:00:00.5Z", "1704067200500"},
      {"2024-01-01T00:00:00.123456Z", "1704067200123"},
      {"2024-01-01T00:00:00.05Z", "1704067200050"},
      {"2024-01-01T00:00:00.Z", "1704067200000"},      // an empty fraction is zero
      {"2024-01-01T00:00:00.12xZ", "nothing"},         // a non-digit among the first three
      {"2024-01-01T00:00:00.123xZ", "1704067200123"},  // after the third, anything
      {"1969-12-31T23:59:59Z", "-1000"},
      {"1969-12-31T23:59:59.999Z", "-1"},
      {"0000-03-01T00:00:00Z", "-62162035200000"},
      {"+2024-+01-+01T+00:+00:+00Z", "1704067200000"},
      {"2024-01-01T25:61:61Z", "1704160921000"},  // 25 h, 61 min and 61 s past midnight
      {"2024-02-31T00:00:00Z", "1709337600000"},  // March 2nd, 2024 (a leap year)
      {"2023-02-29T00:00:00Z", "1677628800000"},  // March 1st, 2023
      {"2024-12-31T00:00:00Z", "1735603200000"},
      {"9223372036854775807-12-31T23:59:59.999Z", "291061508645168328976559999999"},
      {"9223372036854775808-01-01T00:00:00Z", "nothing"},  // the year overflows 64 bits
      {"-0001-01-01T00:00:00Z", "nothing"},               // "-" splits the date: four parts
      {"2024-01-01 00:00:00Z", "nothing"},
      {"2024-01-01T00:00:00", "nothing"},
      {"2024-01-01T00:00:00z", "nothing"},
      {"2024-13-01T00:00:00Z", "nothing"},
      {"2024-00-01T00:00:00Z", "nothing"},
      {"2024-01-00T00:00:00Z", "nothing"},
      {"2024-01-32T00:00:00Z", "nothing"},
      {"2024-01T00:00:00Z", "nothing"},
      {"2024-01-01-01T00:00:00Z", "nothing"},
      {"2024-01-01T00:00Z", "nothing"},
      {"2024-01-01T00:00:00:00Z", "nothing"},
      {"2024-01-01T-1:00:00Z", "nothing"},
      {"2024-01-01T4294967296:00:00Z", "nothing"},  // past 32 bits
      {"2024-01-01T:00:00Z", "nothing"},
      {"2024-+-01T00:00:00Z", "nothing"},
      {"2024-++1-01T00:00:00Z", "nothing"},
      {"2024-0x1-01T00:00:00Z", "nothing"},
      {"2024-01-01T00:00:0 Z", "nothing"},
      {"2024-01-01T00:00:00ZZ", "nothing"},
      {"Z", "nothing"},
      {"", "nothing"},
      {"T00:00:00Z", "nothing"},
      {"2024-01-01T00:00:00.+5Z", "1704067200050"},  // "+5" padded to "+50", read with its sign
  };
  for (const auto& c : cases) {
    // The rows share one expectation, so a failure needs the input text to show which row it came
    // from.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(text(parse_utc_timestamp(c.input)), c.millis);
  }
}

TEST(ParseUtcTimestamp, ClockFieldsAtTheirLimitCountOnArithmetically) {
  const Int128 max = 4294967295;
  // 4294967295 is the largest unsigned 32-bit value; the table shows that one more is refused. The
  // products exceed 32 bits, so they are computed in Int128.
  const Int128 expected = (Int128(1704067200) + max * 3600 + max * 60 + max) * 1000;
  EXPECT_EQ(text(parse_utc_timestamp("2024-01-01T4294967295:4294967295:4294967295Z")), text(expected));
}

}  // namespace
}  // namespace velaxis::watchdog
