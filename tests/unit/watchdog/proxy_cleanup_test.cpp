/*
 * Runs clear_proxy against fake registry, files, clock and notice, and checks what each of them
 * saw. A successful call sets ProxyEnable to 0, sends one notice, deletes the owner marker and
 * logs one line. If the key cannot be opened or written, the call returns false and neither the
 * notice nor the deletion happens. A marker that cannot be deleted leaves the result true.
 */
#include "watchdog/proxy_cleanup.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_internet_settings_notice.h"
#include "fakes/fake_registry.h"
#include "fakes/recording_sink.h"
#include "watchdog/proxy_settings.h"

namespace velaxis::watchdog {
namespace {

constexpr std::string_view kSid = "S-1-5-21-1-2-3-1001";

class ProxyCleanupTest : public ::testing::Test {
 protected:
  // Starts with the proxy on, two neighbouring values that a cleanup must leave alone, and a
  // marker file. The marker's content does not matter here, as the tests only ask whether the file
  // exists.
  ProxyCleanupTest() {
    registry.set(key, "ProxyEnable", fakes::dword_value(1));
    registry.set(key, "ProxyServer", fakes::text_value(os::kRegSz, u"127.0.0.1:789"));
    registry.set(key, "AutoConfigURL", fakes::text_value(os::kRegSz, u"x"));
    files.add_file(marker, "{}");
  }

  const std::string key = internet_settings_key(kSid);
  // Must name the file that gui deletes, so it is built from the same "/pd" root that gui is given
  // below.
  const std::string marker = os::join_path(os::join_path("/pd", "Velaxis"), "proxy_owner.json");
  fakes::FakeRegistry registry;
  fakes::FakeInternetSettingsNotice notice;
  fakes::FakeFiles files;
  fakes::FakeClock clock;
  // Members are initialised in declaration order, so clock has to stand above this line, and
  // files, clock and log above gui.
  const std::chrono::steady_clock::time_point observed_at = clock.monotonic_now();
  fakes::RecordingSink log;
  GuiFiles gui{files, clock, std::string("/pd"), log};
  ProxyCleanup cleanup{registry, notice, [this] { gui.delete_marker(); }, clock, log};
};

TEST_F(ProxyCleanupTest, WritesOnlyProxyEnableThenTellsAndDeletesTheMarker) {
  // This is 12345.999 ms, and the log line expects 12345ms: the age is cut down to whole
  // milliseconds, not rounded.
  clock.advance(std::chrono::microseconds(12'345'999));
  EXPECT_TRUE(cleanup.clear_proxy(kSid, 42, observed_at, "after-confirmation"));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"cleaned ProxyEnable=0 (after-confirmation): observed alive 12345ms ago pid=42"});
  EXPECT_EQ(registry.value(key, "ProxyEnable"), fakes::dword_value(0));
  EXPECT_EQ(registry.value(key, "ProxyServer"), fakes::text_value(os::kRegSz, u"127.0.0.1:789"));
  EXPECT_EQ(registry.value(key, "AutoConfigURL"), fakes::text_value(os::kRegSz, u"x"));
  EXPECT_EQ(registry.writes(), 1u);
  EXPECT_EQ(registry.open_keys(), 0u);
  EXPECT_EQ(notice.count(), 1);
  EXPECT_FALSE(files.is_file(marker));
}

TEST_F(ProxyCleanupTest, NoPidIsAQuestionMarkAndAnEarlierClockIsZero) {
  // The clock now reads one second before the observation. The difference of -1000 ms is logged as
  // 0ms.
  clock.set_monotonic(observed_at - std::chrono::seconds(1));
  EXPECT_TRUE(cleanup.clear_proxy(kSid, std::nullopt, observed_at, "direct"));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"cleaned ProxyEnable=0 (direct): observed alive 0ms ago pid=?"});
}

TEST_F(ProxyCleanupTest, AFailedOpenOrWriteChangesNothing) {
  struct Case {
    std::string_view name;
    void (*arrange)(fakes::FakeRegistry&, const std::string&);
  };
  const Case cases[] = {
      {"hive not loaded", [](fakes::FakeRegistry& r, const std::string& k) { r.fail_open(k, fakes::registry_error(2)); }},
      {"a link on the way", [](fakes::FakeRegistry& r, const std::string&) { r.mark_link(std::string(kSid) + "\\Software"); }},
      {"not writable", [](fakes::FakeRegistry& r, const std::string& k) { r.fail_set(k, "ProxyEnable", fakes::registry_error(5)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)log.take();
    // Each row gets its own registry so that an arranged failure does not carry over. The notice
    // and the marker file are shared by all rows, so a stray notice or deletion in one row would
    // also show in the next.
    fakes::FakeRegistry fresh;
    fresh.set(key, "ProxyEnable", fakes::dword_value(1));
    c.arrange(fresh, key);
    ProxyCleanup failing{fresh, notice, [this] { gui.delete_marker(); }, clock, log};
    EXPECT_FALSE(failing.clear_proxy(kSid, -7, observed_at, "direct"));
    // The expected text is picked by row name, and a name that matches neither comparison falls
    // through to the access denied text. Keep this in step when adding or renaming a row.
    const std::string why = c.name == "a link on the way"
                                ? "a key on the way is a registry link, which is never followed (os error 4395)"
                                : c.name == "hive not loaded" ? "The system cannot find the file specified. (os error 2)"
                                                             : "Access is denied. (os error 5)";
    EXPECT_EQ(log.messages(), std::vector<std::string>{"cleanup failed (direct) pid=-7: " + why});
    EXPECT_EQ(fresh.value(key, "ProxyEnable"), fakes::dword_value(1));
    // The refused write happens after the key was opened, so this also checks that the handle is
    // closed on the failure path.
    EXPECT_EQ(fresh.open_keys(), 0u);
    EXPECT_EQ(notice.count(), 0);
    EXPECT_TRUE(files.is_file(marker));
  }
}

TEST_F(ProxyCleanupTest, AMarkerThatCannotBeDeletedDoesNotFailTheCleanup) {
  files.fail(fakes::FakeFiles::Op::remove, marker, fakes::access_denied());
  EXPECT_TRUE(cleanup.clear_proxy(kSid, 42, observed_at, "direct"));
  EXPECT_TRUE(files.is_file(marker));
}

}  // namespace
}  // namespace velaxis::watchdog
