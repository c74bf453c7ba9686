/*
 * Exercises a marker's path in two stages. parse_raw_marker turns JSON text into a RawMarker or
 * refuses it, and judge_marker turns a RawMarker and a time in milliseconds into a claim, a legacy
 * schema number or neither. Parsing settles only form and type, so a null or absent field gets
 * through it and is left for the judging stage. The judging tests skip the parser and start from
 * one shared valid marker, mostly changing a copy of it.
 */
#include "watchdog/owner_marker.h"

#include <gtest/gtest.h>

namespace velaxis::watchdog {
namespace {

constexpr std::string_view kValid =
    R"({"schema_version":2,"set_at":"2024-01-01T00:00:00Z","pid":42,"host":"127.0.0.1","proxy_server":"127.0.0.1:789","port":789})";

// Must hold the same values as kValid, because the first test compares the two. The order here is
// also the element order of the array form.
const RawMarker kValidMarker{2, "2024-01-01T00:00:00Z", 42, "127.0.0.1", "127.0.0.1:789", 789};

TEST(ParseRawMarker, ReadsTheObjectAndTheArrayForm) {
  EXPECT_EQ(parse_raw_marker(kValid), kValidMarker);
  EXPECT_EQ(parse_raw_marker(R"([2,"2024-01-01T00:00:00Z",42,"127.0.0.1","127.0.0.1:789",789])"), kValidMarker);
  // White space around the value is accepted and no key is required, so an empty object gives a
  // RawMarker with nothing set.
  EXPECT_EQ(parse_raw_marker(" \n\t{}\r\n "), RawMarker{});
  // A null counts as an absent key. An unknown key is skipped with its nested value, even one
  // holding 2.5, a fraction that would be refused for pid.
  EXPECT_EQ(parse_raw_marker(R"({"schema_version":null,"pid":null,"extra":{"a":[1,2.5]}})"), RawMarker{});
  EXPECT_EQ(parse_raw_marker(R"({"pid":-9223372036854775808})")->pid, INT64_MIN);
  EXPECT_EQ(parse_raw_marker(R"({"pid":9223372036854775807})")->pid, INT64_MAX);
  EXPECT_EQ(parse_raw_marker(R"({"pid":-0})")->pid, 0);
}

TEST(ParseRawMarker, RefusesWhatTheReadingRulesRefuse) {
  const std::string_view cases[] = {
      "",
      "\xef\xbb\xbf{}",                                  // byte-order mark
      "{} x",                                            // text after the object
      "{}{}",
      R"({"pid":1,"pid":2})",                            // a key twice
      R"({"pid":null,"pid":null})",
      R"({"pid":1.0})",                                  // a fraction
      R"({"pid":1e3})",                                  // an exponent
      R"({"pid":9223372036854775808})",                  // past the signed 64-bit range
      R"({"pid":-9223372036854775809})",
      R"({"port":"789"})",                               // a string for an integer
      R"({"host":127})",                                 // an integer for a string
      R"({"schema_version":true})",
      R"([2,"a",1,"h","p",1,7])",                        // a seventh element
      "\"text\"",
      R"({"host":"\xff"})",                              // not UTF-8
      R"({"a":1)",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(parse_raw_marker(c).has_value());
  }
}

TEST(ParseRawMarker, AFileOverTheLimitIsRefusedUnread) {
  std::string padded = std::string(kValid);
  // Trailing spaces are legal, so only the size can decide. The text is filled to exactly
  // kMaxMarkerSize and passes, then one more space tips it over. kValid must stay shorter than the
  // limit, or this unsigned subtraction wraps.
  padded.append(kMaxMarkerSize - padded.size(), ' ');
  EXPECT_TRUE(parse_raw_marker(padded).has_value());
  padded.push_back(' ');
  EXPECT_FALSE(parse_raw_marker(padded).has_value());
}

// 2024-01-01T01:00:00Z: one hour after kValidMarker's set_at.
constexpr std::int64_t kNow = 1704067200000 + 3600000;

TEST(JudgeMarker, AValidMarkerGivesItsClaim) {
  const auto j = judge_marker(kValidMarker, kNow);
  ASSERT_TRUE(j.claim.has_value());
  EXPECT_EQ(j.claim->pid, 42);
  EXPECT_EQ(j.claim->proxy_server, "127.0.0.1:789");
  EXPECT_EQ(j.claim->host, "127.0.0.1");
  EXPECT_EQ(j.claim->port, 789);
  EXPECT_FALSE(j.legacy_schema.has_value());
}

// Each row spoils one thing in a marker that otherwise passes, so an empty result can only come
// from that row. The last row leaves the marker alone and moves the time one millisecond past the
// age limit.
TEST(JudgeMarker, EachFailedTestGivesNothing) {
  struct Case {
    std::string_view name;
    void (*change)(RawMarker&);
    // Rows that leave this out are judged at kNow.
    std::int64_t now = kNow;
  };
  const Case cases[] = {
      {"schema null", [](RawMarker& m) { m.schema_version.reset(); }},
      {"schema 3", [](RawMarker& m) { m.schema_version = 3; }},
      {"schema 0", [](RawMarker& m) { m.schema_version = 0; }},
      {"host null", [](RawMarker& m) { m.host.reset(); }},
      {"port null", [](RawMarker& m) { m.port.reset(); }},
      {"port 0", [](RawMarker& m) { m.port = 0; }},
      {"port 65536", [](RawMarker& m) { m.port = 65536; }},
      {"port negative", [](RawMarker& m) { m.port = -789; }},
      {"proxy_server null", [](RawMarker& m) { m.proxy_server.reset(); }},
      {"set_at null", [](RawMarker& m) { m.set_at.reset(); }},
      {"set_at unparsable", [](RawMarker& m) { m.set_at = "2024-01-01 00:00:00Z"; }},
      {"private host", [](RawMarker& m) { m.host = "192.168.1.10"; }},
      {"bracketed host", [](RawMarker& m) { m.host = "[::1]"; }},
      {"older than 7 days", [](RawMarker&) {}, 1704067200000 + kMaxMarkerAgeMillis + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row keeps one row's change from hiding the effect of the next.
    RawMarker m = kValidMarker;
    c.change(m);
    const auto j = judge_marker(m, c.now);
    EXPECT_FALSE(j.claim.has_value());
    // Schemas 0 and 3 are refused without being reported as legacy, unlike schema 1.
    EXPECT_FALSE(j.legacy_schema.has_value());
  }
}

TEST(JudgeMarker, AgeBoundariesAndOtherPassingShapes) {
  // The age limit is inclusive: exactly kMaxMarkerAgeMillis still passes, one more millisecond
  // does not.
  EXPECT_TRUE(judge_marker(kValidMarker, 1704067200000 + kMaxMarkerAgeMillis).claim.has_value());
  EXPECT_TRUE(judge_marker(kValidMarker, 0).claim.has_value());  // set_at in the future passes
  RawMarker far_future = kValidMarker;
  // The year is INT64_MAX, so the moment in milliseconds cannot fit in 64 bits. It must still
  // count as the future and not wrap round to an old date.
  far_future.set_at = "9223372036854775807-01-01T00:00:00Z";
  EXPECT_TRUE(judge_marker(far_future, kNow).claim.has_value());
  RawMarker no_pid = kValidMarker;
  no_pid.pid.reset();
  // The assertion stops the test before the next line dereferences an empty claim. A missing pid
  // does not block the claim, it is passed on as absent.
  ASSERT_TRUE(judge_marker(no_pid, kNow).claim.has_value());
  EXPECT_FALSE(judge_marker(no_pid, kNow).claim->pid.has_value());
  RawMarker bounds = kValidMarker;
  bounds.port = 65535;
  bounds.host = "LOCALHOST";
  EXPECT_EQ(judge_marker(bounds, kNow).claim->port, 65535);
}

// Nothing but the schema is set, and a missing host, port or set_at would each refuse a schema 2
// marker. The legacy answer therefore does not depend on those fields.
TEST(JudgeMarker, SchemaOneIsLegacyWhateverElseItSays) {
  RawMarker m;
  m.schema_version = 1;
  const auto j = judge_marker(m, kNow);
  EXPECT_EQ(j.legacy_schema, 1);
  EXPECT_FALSE(j.claim.has_value());
}

}  // namespace
}  // namespace velaxis::watchdog
