/*
 * Turns a clock reading and a message into the text of one log line. The reading is split by
 * integer division into days, second of the day and milliseconds; the days go through the calendar
 * arithmetic, and each part is appended with leading zeros.
 */
#include "log/timestamp.h"

#include "log/escape.h"
#include "os/clock.h"

namespace velaxis::log {
namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days), for
// days >= 0 only: the era arithmetic below relies on it.
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;  // shift the epoch to 0000-03-01, so that leap days fall at the end of a year
  const std::int64_t era = days / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);                       // [0, 146096]
  // The corrections take out the leap days, so the result stays in 0..399: the last day, 146096,
  // gives (146096 - 100 + 4 - 1) / 365 = 399, not 400.
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
  // From March on, each five months hold 153 days. Day 31 gives (155 + 2) / 153 = 1, April, and
  // below 31 - 155 / 5 + 1 = 1, the first.
  const unsigned month_from_march = (5 * day_of_year + 2) / 153;                             // [0, 11]
  const unsigned day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const unsigned month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  // January and February close a year counted from March, so they belong to the next civil year.
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

void append_padded(std::string& out, std::int64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

std::optional<std::string> format_timestamp(std::int64_t filetime) {
  // This also keeps the day count at zero or more, as civil_from_days requires.
  if (filetime < os::kUnixEpochFiletime) return std::nullopt;
  const std::int64_t since_epoch = filetime - os::kUnixEpochFiletime;  // 100-ns units
  const std::int64_t seconds = since_epoch / 10'000'000;
  const std::int64_t millis = since_epoch % 10'000'000 / 10'000;
  const std::int64_t days = seconds / 86400;
  const std::int64_t second_of_day = seconds % 86400;
  const CivilDate date = civil_from_days(days);

  std::string out;
  out.reserve(24);
  append_padded(out, date.year, 4);  // years past 9999 simply get more digits
  out += '-';
  append_padded(out, date.month, 2);
  out += '-';
  append_padded(out, date.day, 2);
  out += 'T';
  append_padded(out, second_of_day / 3600, 2);
  out += ':';
  append_padded(out, second_of_day / 60 % 60, 2);
  out += ':';
  append_padded(out, second_of_day % 60, 2);
  out += '.';
  append_padded(out, millis, 3);
  out += 'Z';
  return out;
}

std::string format_log_line(std::string_view timestamp, std::string_view message) {
  std::string line;
  // The 2 is for the tab and the line feed; escapes may still make the line grow.
  line.reserve(timestamp.size() + message.size() + 2);
  line += timestamp;
  line += '\t';
  append_escaped(line, message);
  line += '\n';
  return line;
}

}  // namespace velaxis::log
