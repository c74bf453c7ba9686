/*
 * Runs GuiFiles over a fake file system and a clock that the test moves. The lock tests cover
 * exclusive holding and the refusal of links. The marker tests follow writing, renewal and
 * deletion, and read the text back through the watchdog's own parser, so the writing and reading
 * sides are held to one format. GuiFiles objects made by the fixture share its files and clock, so
 * two of them in one test meet each other's lock.
 */
#include "guikit/gui_files.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "watchdog/owner_marker.h"

namespace velaxis::guikit {
namespace {

using fakes::FakeFiles;

// File times count in units of 100 ns, so an hour is 3600 times 10,000,000 units, which needs 64
// bits.
constexpr std::int64_t kHour = 60LL * 60 * 10'000'000;
const std::string kData = "/pd";
const std::string kSid = "S-1-5-21-1-2-3-1001";

struct GuiFilesTest : ::testing::Test {
  GuiFilesTest() { files.add_directory(kData); }

  GuiFiles make(std::uint32_t pid = 4000) { return GuiFiles(files, clock, GuiFilesPlace{kData, kSid, pid}); }

  FakeFiles files;
  fakes::FakeClock clock;
  std::string error;
};

TEST_F(GuiFilesTest, TheLockIsHeldWithoutSharingUntilReleased) {
  auto gui = make();
  ASSERT_EQ(gui.acquire_lock(error), VX_GUI_OK) << error;
  EXPECT_EQ(gui.lock_path(), os::join_path(os::join_path(os::join_path(os::join_path(kData, "Velaxis"), "sessions"), kSid),
                                           "app_alive.lock"));
  // What the service's probe sees, and what a second GUI of the user meets.
  EXPECT_EQ(files.probe_exclusive(gui.lock_path()), os::ExclusiveOpen::held_elsewhere);
  // Offering every kind of sharing does not help, because the holder shares nothing and both sides
  // have to agree.
  EXPECT_FALSE(files.open_read(gui.lock_path(), os::Share::read | os::Share::write | os::Share::del));
  auto second = make(4004);
  EXPECT_EQ(second.acquire_lock(error), VX_GUI_E_LOCK_HELD);
  gui.release_lock();
  EXPECT_EQ(files.probe_exclusive(gui.lock_path()), os::ExclusiveOpen::opened);
  EXPECT_EQ(second.acquire_lock(error), VX_GUI_OK) << error;
}

TEST_F(GuiFilesTest, NoFolderOnTheWayMayBeALink) {
  const auto product = os::join_path(kData, "Velaxis");
  const auto sessions = os::join_path(product, "sessions");
  // The link sits one level deeper each round: /pd/Velaxis, then sessions, then the SID folder.
  // Each round has its own FakeFiles, so a link from an earlier round cannot cause the refusal.
  for (const auto& planted : {product, sessions, os::join_path(sessions, kSid)}) {
    SCOPED_TRACE(planted);
    FakeFiles fresh;
    fresh.add_directory(planted);
    fresh.mark_reparse_point(planted);
    GuiFiles gui(fresh, clock, GuiFilesPlace{kData, kSid, 4000});
    EXPECT_EQ(gui.acquire_lock(error), VX_GUI_E_REPARSE_POINT);
    EXPECT_FALSE(gui.holds_lock());
    EXPECT_FALSE(fresh.is_file(gui.lock_path()));
  }
}

TEST_F(GuiFilesTest, ALockThatIsALinkIsNeverHeld) {
  auto gui = make();
  // The lock's path is known before the lock is taken, so the link can be planted first. Unlike a
  // linked folder, a linked lock file is reported as VX_GUI_E_OS.
  files.add_file(gui.lock_path(), "");
  files.mark_reparse_point(gui.lock_path());
  EXPECT_EQ(gui.acquire_lock(error), VX_GUI_E_OS);
  EXPECT_FALSE(gui.holds_lock());
}

TEST_F(GuiFilesTest, TheMarkerIsOneTheServiceAccepts) {
  auto gui = make();
  ASSERT_EQ(gui.acquire_lock(error), VX_GUI_OK) << error;
  ASSERT_EQ(gui.write_marker("127.0.0.1:7890", "127.0.0.1", 7890, error), VX_GUI_OK) << error;
  const auto text = files.content(gui.marker_path());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"schema_version":2,"set_at":"2024-01-01T00:00:00.000Z","pid":4000,"host":"127.0.0.1",)"
            R"("proxy_server":"127.0.0.1:7890","port":7890})");
  const auto raw = watchdog::parse_raw_marker(*text);
  ASSERT_TRUE(raw);
  // The time is in Unix milliseconds. 1704067200 s is 2024-01-01T00:00:00Z, the marker's set_at,
  // so the marker is judged at an age of one second.
  const auto judged = watchdog::judge_marker(*raw, 1704067200LL * 1000 + 1000);
  ASSERT_TRUE(judged.claim);
  EXPECT_EQ(judged.claim->port, 7890);
  EXPECT_EQ(judged.claim->pid, 4000);
  EXPECT_EQ(files.file_paths(), (std::vector<std::string>{gui.marker_path(), gui.lock_path()}))
      << "no temporary file is left behind";
}

TEST_F(GuiFilesTest, AReaderSeesTheOldMarkerOrTheNewOneNeverPartOfOne) {
  auto gui = make();
  ASSERT_EQ(gui.write_marker("127.0.0.1:1111", "127.0.0.1", 1111, error), VX_GUI_OK) << error;
  const auto before = files.content(gui.marker_path());
  // The temporary name is the marker's path plus the pid, here make's default of 4000. The write
  // limit and the gate below work by this name, so they must follow a change to it.
  const auto temp = gui.marker_path() + ".4000.tmp";
  files.limit_writes(temp, 7);  // the text goes out in pieces
  auto gate = files.block_writes(temp);
  clock.advance(std::chrono::hours(1));
  vx_gui_result result = VX_GUI_E_OS;
  std::string thread_error;
  // The write stops at the gate and needs its own thread. The main thread reads result and
  // thread_error only after the join.
  std::thread writer([&] { result = gui.write_marker("127.0.0.1:2222", "localhost", 2222, thread_error); });
  // Without this wait the old marker might be seen merely because the writer had not started yet.
  gate->wait_for_arrivals(1);
  EXPECT_EQ(files.content(gui.marker_path()), before) << "a write in progress shows nothing of itself";
  gate->open();
  writer.join();
  ASSERT_EQ(result, VX_GUI_OK) << thread_error;
  const auto after = files.content(gui.marker_path());
  ASSERT_TRUE(after);
  const auto raw = watchdog::parse_raw_marker(*after);
  ASSERT_TRUE(raw) << *after;
  EXPECT_EQ(raw->port, 2222);
  EXPECT_EQ(raw->set_at, "2024-01-01T01:00:00.000Z");
}

TEST_F(GuiFilesTest, AMarkerThatCannotReplaceAnotherUsersLeavesNoTemporaryFile) {
  auto gui = make();
  files.add_file(gui.marker_path(), "theirs");
  // The rename comes after the temporary file is written, so its failure leaves a file that
  // write_marker has to remove.
  files.fail(FakeFiles::Op::rename, gui.marker_path(), fakes::access_denied());
  EXPECT_EQ(gui.write_marker("127.0.0.1:1", "127.0.0.1", 1, error), VX_GUI_E_OS);
  EXPECT_EQ(files.content(gui.marker_path()), "theirs");
  EXPECT_EQ(files.file_paths(), (std::vector<std::string>{gui.marker_path()}));
}

TEST_F(GuiFilesTest, TheMarkerIsRenewedOnceADayOld) {
  auto gui = make();
  ASSERT_EQ(gui.write_marker("127.0.0.1:1", "127.0.0.1", 1, error), VX_GUI_OK);
  struct Step {
    std::int64_t advance;
    std::string set_at;
  };
  // The advances add up from a marker written at midnight on 1 January. At 23 h it is kept, at
  // exactly 24 h it is renewed, and an hour later it is kept again. The last step puts the clock
  // at 23:00, before the marker's own set_at, and that renews it too.
  const Step steps[] = {
      {23 * kHour, "2024-01-01T00:00:00.000Z"},
      {kHour, "2024-01-02T00:00:00.000Z"},
      {kHour, "2024-01-02T00:00:00.000Z"},
      {-2 * kHour, "2024-01-01T23:00:00.000Z"},  // a clock set back: the age is unknown, renew
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.set_at);
    clock.set_filetime(clock.filetime_now() + s.advance);
    ASSERT_EQ(gui.renew_marker_if_due(error), VX_GUI_OK) << error;
    EXPECT_EQ(watchdog::parse_raw_marker(*files.content(gui.marker_path()))->set_at, s.set_at);
  }
}

TEST_F(GuiFilesTest, DeletingRemovesOnlyAMarkerItWrote) {
  auto gui = make();
  // This GuiFiles has not written a marker yet, so the deletion succeeds without touching the
  // file. The write below replaces the same file, and from then on deletion removes it.
  files.add_file(gui.marker_path(), "another GUI's");
  ASSERT_EQ(gui.delete_marker(error), VX_GUI_OK);
  EXPECT_TRUE(files.is_file(gui.marker_path()));
  ASSERT_EQ(gui.write_marker("127.0.0.1:1", "127.0.0.1", 1, error), VX_GUI_OK);
  ASSERT_EQ(gui.delete_marker(error), VX_GUI_OK);
  EXPECT_FALSE(files.is_file(gui.marker_path()));
  // Deleted by the service after a clean-up meanwhile: nothing to do.
  ASSERT_EQ(gui.write_marker("127.0.0.1:1", "127.0.0.1", 1, error), VX_GUI_OK);
  files.erase(gui.marker_path());
  EXPECT_EQ(gui.delete_marker(error), VX_GUI_OK) << error;
}

TEST(GuikitTimestamp, UtcWithMilliseconds) {
  struct Case {
    std::int64_t filetime;
    std::string_view text;
  };
  // One unit before the Unix epoch is raised to the epoch. In the leap day case, 12,345,678 units
  // are 1.2345678 s and are cut to 1.234. The last case is one unit short of 2100, where rounding
  // up would change the year.
  const Case cases[] = {
      {os::kUnixEpochFiletime, "1970-01-01T00:00:00.000Z"},
      {os::kUnixEpochFiletime - 1, "1970-01-01T00:00:00.000Z"},
      {os::kUnixEpochFiletime + 951782400LL * 10'000'000 + 1'234'5678, "2000-02-29T00:00:01.234Z"},
      {os::kUnixEpochFiletime + 4102444799LL * 10'000'000 + 9'999'999, "2099-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_timestamp(c.filetime), c.text);
}

}  // namespace
}  // namespace velaxis::guikit
