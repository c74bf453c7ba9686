/*
 * Covers how a user's proxy settings are read from the registry into a ProxySettings. The key path
 * is built from the SID, dword_is_set and value_text interpret single raw values, and
 * read_proxy_settings opens the key and combines three of them. Only a key that cannot be opened
 * is an error. A value that is missing, unreadable or of the wrong type becomes false or absent,
 * so the caller still gets a result.
 */
#include "watchdog/proxy_settings.h"

#include <gtest/gtest.h>

#include "fakes/fake_registry.h"

namespace velaxis::watchdog {
namespace {

using fakes::dword_value;
using fakes::raw_value;
using fakes::text_value;

TEST(InternetSettingsKey, IsTheSidThenThePath) {
  EXPECT_EQ(internet_settings_key("S-1-5-21-7"),
            "S-1-5-21-7\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
}

// A value is on when its type is a DWORD of either byte order, it is exactly four bytes long and
// any of them is not zero. A QWORD or binary value of 1 is off, and so is the text "1".
TEST(DwordIsSet, Table) {
  const std::pair<std::optional<os::RegistryValue>, bool> cases[] = {
      {std::nullopt, false},
      {dword_value(0), false},
      {dword_value(1), true},
      {dword_value(2), true},
      {raw_value(os::kRegDword, std::string_view("\0\0\0\1", 4)), true},  // little-endian 0x01000000
      {raw_value(os::kRegDwordBigEndian, std::string_view("\0\0\0\1", 4)), true},
      {raw_value(os::kRegDwordBigEndian, std::string_view("\0\0\0\0", 4)), false},
      {raw_value(os::kRegDword, std::string_view("\1\0\0", 3)), false},
      {raw_value(os::kRegDword, std::string_view("\1\0\0\0\0", 5)), false},
      {raw_value(os::kRegQword, std::string_view("\1\0\0\0\0\0\0\0", 8)), false},
      {raw_value(os::kRegBinary, std::string_view("\1\0\0\0", 4)), false},
      {text_value(os::kRegSz, u"1"), false},
  };
  // The rows have no names, so a failure is traced by its index in the table.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(dword_is_set(cases[i].first), cases[i].second);
  }
}

// Data is read as little-endian UTF-16 and returned as UTF-8. Trailing NULs go first, and text
// that is then empty counts as absent. In a REG_MULTI_SZ the NULs left inside become line breaks,
// so "a", NUL, "b", NUL, NUL gives "a\nb". The bytes 3d d8 00 de form the pair D83D DE00, which is
// U+1F600, while half a pair alone becomes U+FFFD.
TEST(ValueText, Table) {
  // Literals with embedded NULs carry an explicit length, because a view made from the bare
  // pointer would stop at the first NUL.
  const std::pair<std::optional<os::RegistryValue>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {text_value(os::kRegSz, u"127.0.0.1:789"), "127.0.0.1:789"},
      {text_value(os::kRegSz, std::u16string_view(u"a:1\0\0", 5)), "a:1"},
      {text_value(os::kRegSz, std::u16string_view(u"\0\0", 2)), std::nullopt},
      {text_value(os::kRegSz, u""), std::nullopt},
      {text_value(os::kRegSz, u"  "), "  "},  // not trimmed
      {text_value(os::kRegExpandSz, u"%TEMP%:1"), "%TEMP%:1"},  // not expanded
      {text_value(os::kRegMultiSz, std::u16string_view(u"a\0b\0\0", 5)), "a\nb"},
      {text_value(os::kRegSz, std::u16string_view(u"a\0b\0", 4)), std::string("a\0b", 3)},  // only REG_MULTI_SZ maps NULs
      {text_value(os::kRegBinary, u"a:1"), std::nullopt},
      {dword_value(1), std::nullopt},
      {raw_value(os::kRegSz, std::string_view("a\0b\0c", 5)), "ab"},  // the trailing odd byte is dropped
      {raw_value(os::kRegSz, std::string_view("\x3d\xd8\x00\xde", 4)), "\xf0\x9f\x98\x80"},  // a surrogate pair
      {raw_value(os::kRegSz, std::string_view("\x3d\xd8" "a\0", 4)), "\xef\xbf\xbd" "a"},  // lone high surrogate
      {raw_value(os::kRegSz, std::string_view("\x00\xde", 2)), "\xef\xbf\xbd"},  // lone low surrogate
      {text_value(os::kRegSz, u"h\u00e9:1"), "h\xc3\xa9:1"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(value_text(cases[i].first), cases[i].second);
  }
}

class ReadProxySettings : public ::testing::Test {
 protected:
  const std::string sid = "S-1-5-21-1";
  const std::string key = internet_settings_key(sid);
  // Starts empty, so the key does not exist until a test sets a value or adds it.
  fakes::FakeRegistry registry;
};

TEST_F(ReadProxySettings, ReadsTheThreeValues) {
  registry.set(key, "ProxyEnable", dword_value(1));
  registry.set(key, "ProxyServer", text_value(os::kRegSz, u"127.0.0.1:789"));
  registry.set(key, "AutoConfigURL", text_value(os::kRegSz, u"http://pac/"));
  auto settings = read_proxy_settings(registry, sid);
  ASSERT_TRUE(settings.has_value());
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(*settings, (ProxySettings{true, "127.0.0.1:789", "http://pac/"}));
  EXPECT_EQ(registry.open_keys(), 0u);
}

TEST_F(ReadProxySettings, AKeyThatCannotBeOpenedIsTheOnlyFailure) {
  // Nothing has been added yet, so this is the missing key case, error 2.
  auto missing = read_proxy_settings(registry, sid);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, 2u);

  // With the key in place, the 5 below can only come from the arranged open failure and not from a
  // missing key.
  registry.add_key(key);
  registry.fail_open(key, fakes::registry_error(5));
  EXPECT_EQ(read_proxy_settings(registry, sid).error().code, 5u);
}

TEST_F(ReadProxySettings, ALinkOnTheWayIsRefusedNotFollowed) {
  registry.set(key, "ProxyEnable", dword_value(1));
  // Tries a link at the last step of the path and one in the middle, as checking only the final
  // key would miss the second.
  for (const std::string& link : {key, sid + "\\Software\\Microsoft"}) {
    SCOPED_TRACE(link);
    fakes::FakeRegistry linked;
    linked.set(key, "ProxyEnable", dword_value(1));
    linked.mark_link(link);
    auto s = read_proxy_settings(linked, sid);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(os::is_registry_link_refusal(s.error()));
  }
}

TEST_F(ReadProxySettings, UnreadableValuesAreFoldedIn) {
  registry.set(key, "ProxyEnable", dword_value(1));
  registry.set(key, "ProxyServer", text_value(os::kRegSz, u"127.0.0.1:789"));
  registry.set(key, "AutoConfigURL", text_value(os::kRegSz, u"http://pac/"));
  // The stored values are good and only the queries fail. ProxyEnable holds 1 yet reads as false,
  // and ProxyServer, which lies between the two failures, is still returned.
  registry.fail_query(key, "ProxyEnable", fakes::registry_error(1));
  registry.fail_query(key, "AutoConfigURL", fakes::registry_error(1));
  auto settings = read_proxy_settings(registry, sid);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(*settings, (ProxySettings{false, "127.0.0.1:789", std::nullopt}));
  EXPECT_EQ(registry.open_keys(), 0u);
}

TEST_F(ReadProxySettings, TypeNumbersFromTwelveOnAreReadErrors) {
  // A text value claiming type 12 or more is not taken as text, and a DWORD-shaped one is not on.
  registry.set(key, "ProxyEnable", raw_value(12, std::string_view("\1\0\0\0", 4)));
  registry.set(key, "ProxyServer", text_value(0xFFFFFFFF, u"127.0.0.1:789"));
  auto settings = read_proxy_settings(registry, sid);
  ASSERT_TRUE(settings.has_value());
  // The key itself opened, so the call succeeds. The two values with odd types end up just like
  // AutoConfigURL, which was never set.
  EXPECT_EQ(*settings, (ProxySettings{false, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace velaxis::watchdog
