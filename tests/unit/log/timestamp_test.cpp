#include "log/timestamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "os/clock.h"

namespace velaxis::log {
namespace {

// Unix seconds plus 100-ns units as a FILETIME.
constexpr std::int64_t at(std::int64_t unix_seconds, std::int64_t units = 0) {
  return os::kUnixEpochFiletime + unix_seconds * 10'000'000 + units;
}

struct Case {
  std::int64_t filetime;
  std::string_view text;
};

constexpr Case kRendered[] = {
    {at(0), "1970-01-01T00:00:00.000Z"},
    {at(0, 9'999), "1970-01-01T00:00:00.000Z"},                  // 0.9999 ms: truncated
    {at(1704067259, 9'999'999), "2024-01-01T00:00:59.999Z"},     // never rolls into the next minute
    {at(68255999, 5'000'000), "1972-02-29T23:59:59.500Z"},       // the first leap day after the epoch
    {at(68256000), "1972-03-01T00:00:00.000Z"},
    {at(946684799, 9'990'000), "1999-12-31T23:59:59.999Z"},
    {at(951827696, 7'891'234), "2000-02-29T12:34:56.789Z"},      // 2000 is a leap year (divisible by 400)
    {at(951868800), "2000-03-01T00:00:00.000Z"},
    {at(2147483648, 10'000), "2038-01-19T03:14:08.001Z"},        // past 32-bit seconds
    {at(4107542399), "2100-02-28T23:59:59.000Z"},                // 2100 is not
    {at(4107542400), "2100-03-01T00:00:00.000Z"},
    {at(253402300799, 9'999'999), "9999-12-31T23:59:59.999Z"},
};

TEST(FormatTimestamp, RendersUtcWithTruncatedMilliseconds) {
  for (const auto& c : kRendered) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_timestamp(c.filetime), std::optional<std::string>(c.text));
  }
}

TEST(FormatTimestamp, RefusesTimesBefore1970) {
  EXPECT_EQ(format_timestamp(os::kUnixEpochFiletime - 1), std::nullopt);
  EXPECT_EQ(format_timestamp(0), std::nullopt);  // 1601-01-01
  EXPECT_EQ(format_timestamp(-1), std::nullopt);
}

TEST(FormatLogLine, EscapesTheMessageIntoOneLineEndedByOneLf) {
  EXPECT_EQ(format_log_line("2024-01-01T00:00:00.000Z", "a\tb\r\nc\n"), "2024-01-01T00:00:00.000Z\ta\tb\\r\\nc\\n\n");
  EXPECT_EQ(format_log_line("T", ""), "T\t\n");
}

}  // namespace
}  // namespace velaxis::log
