/*
 * Turns the marker's text into a RawMarker and then judges that against the clock. Parsing is all
 * or nothing, while judging returns early with both result fields empty for a marker that does not
 * count, so the caller tells legacy, current and unusable markers apart by which field is set.
 */
#include "watchdog/owner_marker.h"

#include "json/record.h"
#include "os/utf8.h"
#include "watchdog/proxy_server.h"

namespace velaxis::json {

template <>
struct Record<watchdog::RawMarker> {
  static constexpr std::string_view name = "RawMarker";
  // The order counts as well as the names, because the array form is read by position.
  static constexpr auto fields = std::tuple{field("schema_version", &watchdog::RawMarker::schema_version),
                                            field("set_at", &watchdog::RawMarker::set_at),
                                            field("pid", &watchdog::RawMarker::pid),
                                            field("host", &watchdog::RawMarker::host),
                                            field("proxy_server", &watchdog::RawMarker::proxy_server),
                                            field("port", &watchdog::RawMarker::port)};
};

}  // namespace velaxis::json

namespace velaxis::watchdog {

std::optional<RawMarker> parse_raw_marker(std::string_view content) {
  if (content.size() > kMaxMarkerSize || !os::is_valid_utf8(content)) return std::nullopt;
  json::Reader reader(content);
  RawMarker marker;
  if (!json::read_value(reader, marker) || !reader.finish()) return std::nullopt;
  return marker;
}

MarkerJudgement judge_marker(const RawMarker& marker, std::int64_t now_unix_millis) {
  MarkerJudgement judgement;
  if (!marker.schema_version) return judgement;
  if (*marker.schema_version == 1) {
    judgement.legacy_schema = 1;
    return judgement;
  }
  if (*marker.schema_version != 2) return judgement;
  // The range check must stay ahead of the cast to 16 bits below, where 65536 would turn into port
  // 0.
  if (!marker.host || !marker.port || *marker.port < 1 || *marker.port > 65535) return judgement;
  if (!marker.proxy_server || !marker.set_at) return judgement;
  // An age of exactly 604,800,000 ms (seven days) still passes; one millisecond more does not.
  const auto set_at = parse_utc_timestamp(*marker.set_at);
  if (!set_at) return judgement;
  // A set_at in the future passes.
  if (Int128(now_unix_millis) - *set_at > Int128(kMaxMarkerAgeMillis)) return judgement;
  if (!is_loopback_host(*marker.host)) return judgement;
  // pid is not required: a claim without one is still made.
  judgement.claim = MarkerClaim{marker.pid, *marker.proxy_server, *marker.host, static_cast<std::uint16_t>(*marker.port)};
  return judgement;
}

}  // namespace velaxis::watchdog
