#include "commands.h"

#include <gtest/gtest.h>

#include "service/hub/owner_params.h"

namespace velaxis::gui_sim {
namespace {

// The simulator's bodies are what the service's readers accept, field for field.
TEST(GuiSimBodies, ReadBackByTheServicesReaders) {
  const Requester who{4321, 133'400'000'000'000'123ULL, 0x7FFF'FFFF'FFFF'FFFCULL};
  const CoreArg stale{88, 133'100'000'000'000'000ULL, R"(\\?\C:\Velaxis "old"\core.exe)"};

  const auto start = hub::read_owner_start_params(owner_start_body(who, 18446744073709551615ULL, "s\t1",
                                                                   R"(C:\core.exe)", "run -c x", stale));
  ASSERT_TRUE(start) << start.error().message;
  EXPECT_EQ(*start, (hub::OwnerStartParams{R"(C:\core.exe)", "run -c x", "s\t1", who.pid, who.start_time,
                                           18446744073709551615ULL, who.epoch,
                                           hub::CoreIdentity{stale.pid, stale.start_time, stale.canonical_path}}));

  const auto stop = hub::read_owner_stop_params(owner_stop_body(who, 3, "s", std::nullopt));
  ASSERT_TRUE(stop) << stop.error().message;
  EXPECT_EQ(*stop, (hub::OwnerStopParams{"s", who.pid, who.start_time, 3, who.epoch, std::nullopt}));
}

TEST(GuiSimWords, QuotedWordsKeepTheirBlanks) {
  EXPECT_EQ(split_words(R"(  owner-start 1 "my session" C:\a\core.exe ""  )"),
            (std::vector<std::string>{"owner-start", "1", "my session", R"(C:\a\core.exe)", ""}));
}

TEST(GuiSimMarker, IsASchemaTwoMarker) {
  EXPECT_EQ(marker_body("2026-01-02T03:04:05Z", 42, "127.0.0.1", "127.0.0.1:789", 789),
            R"({"schema_version":2,"set_at":"2026-01-02T03:04:05Z","pid":42,"host":"127.0.0.1","proxy_server":"127.0.0.1:789","port":789})");
}

}  // namespace
}  // namespace velaxis::gui_sim
