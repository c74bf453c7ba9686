#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "watchdog/utc_timestamp.h"

namespace velaxis::watchdog {

// proxy_owner.json as the GUI writes it. Every key may be missing or null.
struct RawMarker {
  std::optional<std::int64_t> schema_version;
  std::optional<std::string> set_at;
  std::optional<std::int64_t> pid;
  std::optional<std::string> host;
  std::optional<std::string> proxy_server;
  std::optional<std::int64_t> port;

  friend bool operator==(const RawMarker&, const RawMarker&) = default;
};

// A marker is a few hundred bytes, and its folder is writable by every user: a larger file is
// not read into the service at all.
inline constexpr std::size_t kMaxMarkerSize = 64 * 1024;

// One JSON object (or an array of the six values in the order above) in UTF-8: integers whole
// and in the signed 64-bit range, unknown keys ignored, a repeated key refused, only white space
// after the value, no byte-order mark. Anything else: nothing.
std::optional<RawMarker> parse_raw_marker(std::string_view content);

// What a valid current marker says, once it has passed every test of the watchdog.
struct MarkerClaim {
  std::optional<std::int64_t> pid;
  std::string proxy_server;
  std::string host;
  std::uint16_t port = 0;
};

// The outcome of judging a marker against the current time.
struct MarkerJudgement {
  std::optional<std::int64_t> legacy_schema;  // set for schema 1: the caller logs it
  std::optional<MarkerClaim> claim;           // set when the marker is current, fresh and loopback
};

// Maximum age of "set_at" for the marker to count.
inline constexpr std::int64_t kMaxMarkerAgeMillis = 7LL * 24 * 60 * 60 * 1000;

// now_unix_millis: the current UTC time in milliseconds since 1970 (0 before 1970).
MarkerJudgement judge_marker(const RawMarker& marker, std::int64_t now_unix_millis);

}  // namespace velaxis::watchdog
