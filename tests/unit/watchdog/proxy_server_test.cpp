/*
 * Covers the steps from the text of a ProxyServer value to a verdict on it. The text is split into
 * host and port entries, each host is tested for loopback, and classify_proxy_settings returns
 * either the list of entries, when all are loopback, or the one reason why not. Parsing is all or
 * nothing, and so is the loopback test across entries. literal_loopback_addresses is a narrower
 * question: which hosts can be turned into addresses without asking a resolver.
 */
#include "watchdog/proxy_server.h"

#include <gtest/gtest.h>

namespace velaxis::watchdog {
namespace {

// An entry of nullopt means the text is refused. That differs from an entry with an empty host,
// which "[]:789" gives.
struct EntryCase {
  std::string_view text;
  std::optional<ProxyEntry> entry;
};

// Without brackets the last colon separates the port, so "::1:789" is host "::1" and port 789, and
// spaces around both parts are dropped. With brackets the port must follow "]:" directly, so
// "[::1]: 789" is refused. A port may have a plus sign or leading zeros but must lie in 1 to
// 65535, and a number too long for any integer type is refused, not wrapped.
TEST(ParseProxyEntry, Table) {
  const EntryCase cases[] = {
      {"127.0.0.1:789", ProxyEntry{"127.0.0.1", 789}},
      {"  127.0.0.1:789\t", ProxyEntry{"127.0.0.1", 789}},
      {"LOCALHOST:789", ProxyEntry{"LOCALHOST", 789}},
      {"http://127.0.0.1:789", ProxyEntry{"127.0.0.1", 789}},
      {"https://h:1", ProxyEntry{"h", 1}},
      {"socks://h:2", ProxyEntry{"h", 2}},
      {"socks5://h:3", ProxyEntry{"h", 3}},
      {"HTTP://h:4", ProxyEntry{"HTTP://h", 4}},  // the prefix is compared case-sensitively
      {"http://http://h:5", ProxyEntry{"http://h", 5}},  // only one prefix is removed
      {"ftp://h:6", ProxyEntry{"ftp://h", 6}},
      {"[::1]:789", ProxyEntry{"::1", 789}},
      {"::1:789", ProxyEntry{"::1", 789}},
      {"[]:789", ProxyEntry{"", 789}},
      {"[::1]789", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]:", std::nullopt},
      {"[::1]: 789", std::nullopt},
      {"host : 789", ProxyEntry{"host", 789}},
      {" :789", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:0", std::nullopt},
      {"127.0.0.1:65535", ProxyEntry{"127.0.0.1", 65535}},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:99999999999999999999", std::nullopt},
      {"127.0.0.1:-1", std::nullopt},
      {"127.0.0.1:+", std::nullopt},
      {"127.0.0.1:+789", ProxyEntry{"127.0.0.1", 789}},
      {"127.0.0.1:00789", ProxyEntry{"127.0.0.1", 789}},
      {"127.0.0.1:78a", std::nullopt},
      {"127.0.0.1:\xd9\xa1", std::nullopt},  // an Arabic-Indic digit is not a decimal digit here
      {"\xe3\x80\x80h:7\xe3\x80\x80", ProxyEntry{"h", 7}},  // ideographic space is white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_proxy_entry(c.text), c.entry);
  }
}

// An empty list stands both for blank text and for text with a bad part, so a caller cannot tell
// the two apart from the list alone.
struct ServerCase {
  std::string_view text;
  std::vector<ProxyEntry> entries;
};

TEST(ParseProxyServer, Table) {
  const ServerCase cases[] = {
      {"", {}},
      {"   ", {}},
      {"127.0.0.1:789", {{"127.0.0.1", 789}}},
      {"http=127.0.0.1:789;https=127.0.0.1:790", {{"127.0.0.1", 789}, {"127.0.0.1", 790}}},
      {"http=127.0.0.1:789 https=127.0.0.1:790", {{"127.0.0.1", 789}, {"127.0.0.1", 790}}},
      {";;http=a:1;\n; https=b:2 ;", {{"a", 1}, {"b", 2}}},
      {"http=127.0.0.1:789;https", {}},
      {"http=127.0.0.1:789;https=", {}},
      {"http=127.0.0.1:789;https=127.0.0.1:0", {}},
      {"=a:1", {{"a", 1}}},  // the protocol name is not examined
      {"http=https://a:1", {{"a", 1}}},
      {"x=a=b:1 y=c:2", {{"a=b", 1}, {"c", 2}}},  // the entry is the text after the first "="
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_proxy_server(c.text), c.entries);
  }
}

TEST(IsLoopbackHost, Table) {
  const std::pair<std::string_view, bool> cases[] = {
      {"localhost", true},       {"LocalHost", true},      {"loopback", true},    {"LOOPBACK", true},
      {"::1", true},             {"0:0:0:0:0:0:0:1", true}, {"[::1]", false},     {" localhost", false},
      {"127.0.0.1", true},       {"127.1.2.3", true},      {"127.255.255.255", true}, {"127.+1.+2.+3", true},
      {"127.000.0.00255", true}, {"127.1", false},         {"127.0.0.256", false}, {"127.0.0.1.", false},
      {"127.0.0.", false},       {"127..0.1", false},      {"127.0.0.+", false},  {"127.0.0.-1", false},
      {"128.0.0.1", false},      {"10.0.0.1", false},      {"192.168.1.2", false}, {"", false},
      {"localhost.", false},     {"::2", false},
      // Full lower-casing: U+0130 (capital I with dot) lowers to "i" + U+0307, not to "i".
      {"LOCALHOST", true},       {"LOCAL\xc4\xb0HOST", false},
      // U+212A KELVIN SIGN lowers to "k": "LOOPBAC" + Kelvin is "loopback".
      {"LOOPBAC\xe2\x84\xaa", true},
  };
  for (const auto& [host, expected] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(is_loopback_host(host), expected);
  }
}

// Stricter than is_loopback_host: a plus sign or a leading zero is enough to give nullopt. That
// result therefore means either not loopback or loopback by name only, and callers must not read
// it as "not loopback". Localhost gives the IPv4 address first, then the IPv6 one.
TEST(LiteralLoopbackAddresses, OnlyPlainAddressesAndLocalhostWithoutTheResolver) {
  using Addresses = std::optional<std::vector<std::string>>;
  const std::pair<std::string_view, Addresses> cases[] = {
      {"127.0.0.1", Addresses{{"127.0.0.1"}}},
      {"127.1.2.3", Addresses{{"127.1.2.3"}}},
      {"127.255.255.255", Addresses{{"127.255.255.255"}}},
      {"127.0.0.0", Addresses{{"127.0.0.0"}}},
      {"localhost", Addresses{{"127.0.0.1", "::1"}}},
      {"LocalHost", Addresses{{"127.0.0.1", "::1"}}},
      {"::1", Addresses{{"::1"}}},
      {"0:0:0:0:0:0:0:1", Addresses{{"::1"}}},
      // Loopback to is_loopback_host, but names the resolver would be asked about.
      {"loopback", std::nullopt},
      {"LOOPBACK", std::nullopt},
      {"127.+0.0.1", std::nullopt},
      {"127.000.0.1", std::nullopt},
      {"127.0.0.01", std::nullopt},
      {"127.0.0.0255", std::nullopt},
      {"LOCAL\xc4\xb0HOST", std::nullopt},
      // Not loopback at all.
      {"127.1", std::nullopt},
      {"127.0.0.256", std::nullopt},
      {"[::1]", std::nullopt},
      {" localhost", std::nullopt},
      {"10.0.0.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [host, expected] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(literal_loopback_addresses(host), expected);
  }
}

struct ClassifyCase {
  std::string_view name;
  ProxySettings settings;
  ProxyClassification expected;
};

// The rows fix the order of the checks: disabled, no server, auto-config, unparsable, not
// loopback. For example "garbage" with an auto-config URL reports the URL, because parsing comes
// later. A server of three spaces is present, so it passes the second check and fails only at
// parsing.
TEST(ClassifyProxySettings, FirstApplicableStepDecides) {
  const ClassifyCase cases[] = {
      {"disabled", {false, "127.0.0.1:789", std::nullopt}, ProxyReason::proxy_disabled},
      {"disabled wins over everything", {false, std::nullopt, "http://pac"}, ProxyReason::proxy_disabled},
      {"no server", {true, std::nullopt, std::nullopt}, ProxyReason::server_empty},
      {"no server before pac", {true, std::nullopt, "http://pac"}, ProxyReason::server_empty},
      {"pac set", {true, "127.0.0.1:789", "http://pac"}, ProxyReason::auto_config_set},
      {"pac before unparsable", {true, "garbage", "x"}, ProxyReason::auto_config_set},
      {"spaces only", {true, "   ", std::nullopt}, ProxyReason::server_unparsable},
      {"127.1", {true, "127.1:789", std::nullopt}, ProxyReason::non_loopback},
      {"one of two not loopback", {true, "http=127.0.0.1:1;https=10.0.0.1:2", std::nullopt}, ProxyReason::non_loopback},
      {"loopback", {true, "127.0.0.1:789", std::nullopt}, AllLoopback{{{"127.0.0.1", 789}}}},
      {"capitals with scheme", {true, "http://LOCALHOST:789", std::nullopt}, AllLoopback{{{"LOCALHOST", 789}}}},
      {"two", {true, "http=127.0.0.1:789;https=[::1]:790", std::nullopt},
       AllLoopback{{{"127.0.0.1", 789}, {"::1", 790}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = classify_proxy_settings(c.settings);
    // Both sides must hold the same alternative before std::get is used below, as it throws on the
    // wrong one. A mismatch ends the whole test, so later rows do not run.
    ASSERT_EQ(got.index(), c.expected.index());
    // Reasons are compared through their words, which works only while each reason has a word of
    // its own. The next test pins those words.
    if (const auto* reason = std::get_if<ProxyReason>(&got)) {
      EXPECT_EQ(reason_word(*reason), reason_word(std::get<ProxyReason>(c.expected)));
    } else {
      EXPECT_EQ(std::get<AllLoopback>(got).entries, std::get<AllLoopback>(c.expected).entries);
    }
  }
}

TEST(ReasonWord, ExactTexts) {
  EXPECT_EQ(reason_word(ProxyReason::proxy_disabled), "ProxyEnable=0");
  EXPECT_EQ(reason_word(ProxyReason::server_empty), "ProxyServer-empty");
  EXPECT_EQ(reason_word(ProxyReason::auto_config_set), "AutoConfigURL-set");
  EXPECT_EQ(reason_word(ProxyReason::server_unparsable), "ProxyServer-unparsable");
  EXPECT_EQ(reason_word(ProxyReason::non_loopback), "non-loopback-proxy");
}

}  // namespace
}  // namespace velaxis::watchdog
