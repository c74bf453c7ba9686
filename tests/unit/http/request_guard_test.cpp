#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/request_guard.h"

namespace velaxis::http {
namespace {

// The Host values in the cases spell this number out, so the two must change together.
constexpr std::uint16_t kPort = 47991;

struct Case {
  std::string_view name;
  std::vector<HeaderField> headers;
  bool refused;
};

TEST(CrossSiteCheck, RefusesWhatABrowserPageWouldSend) {
  // A port is compared as text: 047991 is refused although its value equals 47991. A second Host
  // is refused even when both are acceptable, and an Origin counts by being present, so null is
  // refused as well.
  const Case cases[] = {
      {"no headers (HTTP/1.0)", {}, false},
      {"loopback address", {{"Host", "127.0.0.1"}}, false},
      {"loopback address and port", {{"Host", "127.0.0.1:47991"}}, false},
      {"localhost", {{"Host", "localhost"}}, false},
      {"localhost any case, with port", {{"host", "LocalHost:47991"}}, false},
      {"unrelated headers", {{"Host", "localhost"}, {"Content-Type", "application/json"}, {"Accept", "*/*"}}, false},
      {"fetch from no site", {{"Host", "localhost"}, {"Sec-Fetch-Site", "none"}}, false},
      {"fetch site in any case", {{"sec-fetch-site", "NONE"}}, false},
      {"other port", {{"Host", "127.0.0.1:8080"}}, true},
      {"empty port", {{"Host", "127.0.0.1:"}}, true},
      {"port with leading zero", {{"Host", "localhost:047991"}}, true},
      {"trailing dot", {{"Host", "localhost."}}, true},
      {"prefix of a longer name", {{"Host", "localhost.evil.example"}}, true},
      {"name ending in localhost", {{"Host", "evillocalhost"}}, true},
      {"rebinding name", {{"Host", "attacker.example:47991"}}, true},
      {"other loopback address", {{"Host", "127.0.0.2"}}, true},
      {"IPv6 loopback", {{"Host", "[::1]:47991"}}, true},
      {"empty host", {{"Host", ""}}, true},
      {"two hosts", {{"Host", "localhost"}, {"Host", "localhost"}}, true},
      {"origin", {{"Host", "localhost"}, {"Origin", "http://localhost:47991"}}, true},
      {"null origin", {{"Origin", "null"}}, true},
      {"referer", {{"Referer", "http://localhost/"}}, true},
      {"header names in any case", {{"ORIGIN", "x"}}, true},
      {"same-origin fetch", {{"Host", "localhost"}, {"Sec-Fetch-Site", "same-origin"}}, true},
      {"cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"empty fetch site", {{"Sec-Fetch-Site", ""}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_cross_site_request(c.headers, kPort), c.refused);
  }
}

TEST(CrossSiteCheck, HoldsAnAbsoluteFormTargetToTheRuleOfHost) {
  const struct {
    std::string_view scheme;
    std::string_view authority;
    bool refused;
  } cases[] = {
      {"http", "127.0.0.1", false},      {"HTTP", "localhost:47991", false}, {"http", "127.0.0.1:8080", true},
      {"http", "attacker.example", true}, {"http", "", true},                {"https", "127.0.0.1", true},
      {"ws", "localhost", true},          {"http", "user@localhost", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + "://" + std::string(c.authority));
    CrossSiteCheck check(kPort);
    // Host is acceptable in every case, so a refusal can only come from the target.
    check.header("Host", "localhost");
    check.absolute_target(c.scheme, c.authority);
    EXPECT_EQ(check.refused(), c.refused);
  }
}

TEST(CrossSiteCheck, HostMayNameOnlyTheListeningPort) {
  EXPECT_TRUE(is_loopback_host("127.0.0.1:5000", 5000));
  EXPECT_TRUE(is_loopback_host("localhost:5000", 5000));
  // A port accepted in the cases above is refused here, because the rule follows the port passed
  // in.
  EXPECT_FALSE(is_loopback_host("localhost:47991", 5000));
}

}  // namespace
}  // namespace velaxis::http
