/*
 * Exercises the probe of a user's lock file and the reading and deletion of the proxy marker,
 * against fake files, a fake clock and a sink that records log lines. The fixture builds the
 * expected paths under one ProgramData, and its `gui` sees whatever a test changes in the fakes
 * afterwards. Tests that plant links or swap folders mostly work on their own file set, because
 * such a change stays in place for later calls. Log lines are part of the expected result: an
 * observed or legacy marker writes one, an unusable marker writes none.
 */
#include "watchdog/gui_files.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/recording_sink.h"

namespace velaxis::watchdog {
namespace {

using fakes::FakeFiles;

constexpr std::string_view kSid = "S-1-5-21-1-2-3-1001";

// set_at one hour before the fake clock's default wall time (2024-01-01T00:00:00Z).
constexpr std::string_view kMarker =
    R"({"schema_version":2,"set_at":"2023-12-31T23:00:00Z","pid":42,"host":"127.0.0.1","proxy_server":"127.0.0.1:789","port":789})";

// Members are initialised in the order of declaration, so `program_data`, `files`, `clock` and
// `log` must stay above `gui`, which is built from them.
class GuiFilesTest : public ::testing::Test {
 protected:
  const std::optional<std::string> program_data = "/pd";
  FakeFiles files;
  fakes::FakeClock clock;
  fakes::RecordingSink log;
  GuiFiles gui{files, clock, program_data, log};

  // The same files as `gui` sees them with another ProgramData.
  GuiFiles with_program_data(std::optional<std::string> value) {
    // The result works on the fixture's own files and log, so its calls add to the same operation
    // counters and its lines reach the same sink. It must not outlive the fixture.
    return GuiFiles{files, clock, std::move(value), log};
  }

  // The lock lies in a folder of its user, /pd/Velaxis/sessions/<sid>/app_alive.lock, whereas the
  // marker lies directly in the product folder. A link at `dir` therefore affects both, one at
  // `user_dir` only the lock.
  const std::string dir = os::join_path("/pd", "Velaxis");
  const std::string user_dir = os::join_path(os::join_path(dir, "sessions"), std::string(kSid));
  const std::string lock = os::join_path(user_dir, "app_alive.lock");
  const std::string marker = os::join_path(dir, "proxy_owner.json");
};

TEST_F(GuiFilesTest, TheProductFolderIsUnderTheProgramDataItWasGiven) {
  EXPECT_EQ(product_data_dir(std::string("/pd")), dir);
  EXPECT_EQ(product_data_dir(std::string()), std::nullopt);
  EXPECT_EQ(product_data_dir(std::nullopt), std::nullopt);

  // The lock exists under /pd only. An empty or missing ProgramData is a failed probe, since
  // nothing can be said about the GUI; a usable folder that merely lacks the file gives absent.
  files.add_file(lock, "");
  EXPECT_EQ(gui.probe_gui_lock(kSid), LockState::free);
  EXPECT_EQ(with_program_data(std::string()).probe_gui_lock(kSid), LockState::probe_failed);
  EXPECT_EQ(with_program_data(std::nullopt).probe_gui_lock(kSid), LockState::probe_failed);
  EXPECT_EQ(with_program_data(std::string("/elsewhere")).probe_gui_lock(kSid), LockState::absent);
}

// The steps build on each other in one file set: no folder, folder only, lock file, lock file
// held, then injected failures. Their order matters.
TEST_F(GuiFilesTest, LockStates) {
  EXPECT_EQ(gui.probe_gui_lock(kSid), LockState::absent) << "the GUI never ran";
  files.add_directory(user_dir);
  EXPECT_EQ(gui.probe_gui_lock(kSid), LockState::absent) << "a folder but no lock file";

  files.add_file(lock, "gui");
  EXPECT_EQ(gui.probe_gui_lock(kSid), LockState::free);
  {
    // The hold lasts until the end of this block. An open that shares nothing is what the probe
    // reports as held, and the check after the block needs it released.
    auto held = files.hold(lock, os::Share::none);
    EXPECT_EQ(gui.probe_gui_lock(kSid), LockState::held);
  }
  EXPECT_EQ(gui.probe_gui_lock(kSid), LockState::free) << "the probe kept nothing open";
  EXPECT_EQ(files.content(lock), "gui") << "nor wrote anything";

  // Access denied on the exclusive open must not count as held: it does not show that a GUI has
  // the file open.
  files.fail(FakeFiles::Op::probe_exclusive, lock, fakes::access_denied());
  EXPECT_EQ(gui.probe_gui_lock(kSid), LockState::probe_failed);
  // Without this the earlier failure would stay armed and the next probe would no longer test the
  // attribute query on its own.
  files.clear_failures();
  files.fail(FakeFiles::Op::info, lock, fakes::access_denied());
  EXPECT_EQ(gui.probe_gui_lock(kSid), LockState::absent) << "attributes unreadable";
}

TEST_F(GuiFilesTest, AReparsePointOnTheWayFailsTheProbe) {
  // The list covers the file and each folder above it up to the product folder. A fresh file set
  // per turn keeps exactly one link on the path, so each level is shown to be checked by itself.
  for (const std::string& link : {lock, user_dir, os::join_path(dir, "sessions"), dir}) {
    SCOPED_TRACE(link);
    FakeFiles fresh;
    fresh.add_file(lock, "");
    fresh.mark_reparse_point(link);
    GuiFiles probe{fresh, clock, std::string("/pd"), log};
    EXPECT_EQ(probe.probe_gui_lock(kSid), LockState::probe_failed);
  }
}

// A user who owns a folder on the way swaps it for a junction whose target holds a file that
// someone keeps open without sharing (a followed probe would say "held"), either between the
// folder's check and its open (the open refuses it) or after its open (the probe happens in the
// folder that was opened). Never is the junction followed.
TEST_F(GuiFilesTest, AFolderSwappedForAJunctionOnTheWayIsNeverFollowed) {
  const std::string sessions = os::join_path(dir, "sessions");
  for (const bool after_open : {false, true}) {
    for (const std::string& swapped : {user_dir, sessions, dir}) {
      SCOPED_TRACE(swapped + (after_open ? ", after its open" : ", after its check"));
      FakeFiles fresh;
      fresh.add_file(lock, "");
      // Declared outside `plant` so that the hold is still in force when the probe runs; inside
      // the lambda it would end before the probe went on.
      std::optional<FakeFiles::Hold> elsewhere;
      // After the swap the same lock path leads into the junction's target, so the file added and
      // held here is the decoy, not the original lock.
      auto plant = [&] {
        fresh.swap_for_junction(swapped);
        fresh.add_file(lock, "elsewhere");
        elsewhere.emplace(fresh.hold(lock, os::Share::none));
      };
      if (after_open) {
        // A hook fires once, on the next access to the path. The first access is the folder's
        // check and the second its open, so the outer hook only arms the inner one, and `plant`
        // runs once the open is done.
        fresh.after_next_access(swapped, [&] { fresh.after_next_access(swapped, plant); });
      } else {
        fresh.after_next_access(swapped, plant);
      }
      GuiFiles probe{fresh, clock, std::string("/pd"), log};
      // With the folder already open, the probe reaches the original lock, which nobody holds,
      // hence free. Held would mean that the decoy was reached.
      EXPECT_EQ(probe.probe_gui_lock(kSid), after_open ? LockState::free : LockState::probe_failed);
    }
  }
}

TEST_F(GuiFilesTest, AProductFolderSwappedAfterItsCheckRedirectsNeitherTheMarkerReadNorItsDeletion) {
  FakeFiles fresh;
  fresh.add_directory(dir);
  // The folder holds no marker until the hook runs, so any observation could only have come
  // through the junction.
  fresh.after_next_access(dir, [&] {
    fresh.swap_for_junction(dir);
    fresh.add_file(marker, std::string(kMarker));  // the junction's target holds a marker
  });
  GuiFiles reader{fresh, clock, std::string("/pd"), log};
  EXPECT_EQ(reader.read_owner_marker(kSid), std::nullopt) << "read the marker where the junction points";

  fresh.after_next_access(dir, [&] {
    fresh.swap_for_junction(dir);
    fresh.add_file(marker, "the junction's target");
  });
  reader.delete_marker();
  EXPECT_TRUE(fresh.is_file(marker)) << "deleted the file where the junction points";
}

TEST_F(GuiFilesTest, AValidMarkerIsObservedAndLogged) {
  files.add_file(marker, std::string(kMarker));
  // Moves the clock off its starting value, so that `observed_at` is seen to be the monotonic time
  // of the read and not the clock's start.
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(gui.read_owner_marker(kSid), (Observation{42, "127.0.0.1:789", "127.0.0.1", 789, clock.monotonic_now()}));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"observed alive: sid=S-1-5-21-1-2-3-1001 pid=42 proxy=127.0.0.1:789"});

  // Read again later: observed at the new instant.
  clock.advance(std::chrono::seconds(30));
  EXPECT_EQ(gui.read_owner_marker(kSid)->observed_at, clock.monotonic_now());
}

// A null pid does not spoil the marker: the observation is still made with an empty pid. The host
// also shows that the name localhost is accepted, not just the numeric loopback address.
TEST_F(GuiFilesTest, APidlessMarkerShowsAQuestionMark) {
  files.add_file(marker, R"({"schema_version":2,"set_at":"2023-12-31T23:00:00Z","pid":null,"host":"localhost","proxy_server":"localhost:7","port":7})");
  const auto seen = gui.read_owner_marker(kSid);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"observed alive: sid=S-1-5-21-1-2-3-1001 pid=? proxy=localhost:7"});
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->pid, std::nullopt);
}

// Schema 1 gives no observation but does write a line, unlike the unknown schema 3 in the next
// test, which is passed over silently. The escaped bytes are the UTF-8 form of a dash.
TEST_F(GuiFilesTest, ALegacyMarkerIsLoggedAndNotObserved) {
  files.add_file(marker, R"({"schema_version":1,"host":"127.0.0.1","port":789})");
  EXPECT_EQ(gui.read_owner_marker(kSid), std::nullopt);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"marker schema v1 (legacy) for user S-1-5-21-1-2-3-1001 \xe2\x80\x94 not "
                                             "promoted to observation; awaiting v2 GUI rewrite"});
}

// Each row spoils one thing and must give both no observation and an empty log.
TEST_F(GuiFilesTest, AnUnusableMarkerSaysNothingAndLogsNothing) {
  struct Case {
    std::string_view name;
    std::function<void(FakeFiles&, const std::string&, const std::string&)> arrange;
  };
  // Trailing blanks are valid JSON, so the size is the only thing wrong with this text. It is
  // captured by reference below and has to outlive `cases`.
  const std::string big = std::string(kMarker) + std::string(64 * 1024, ' ');
  const Case cases[] = {
      {"missing", [](FakeFiles&, const std::string&, const std::string&) {}},
      {"byte-order mark", [](FakeFiles& f, const std::string& m, const std::string&) { f.add_file(m, "\xef\xbb\xbf" + std::string(kMarker)); }},
      {"trailing text", [](FakeFiles& f, const std::string& m, const std::string&) { f.add_file(m, std::string(kMarker) + "x"); }},
      {"not UTF-8", [](FakeFiles& f, const std::string& m, const std::string&) { f.add_file(m, std::string(kMarker) + "\xff"); }},
      {"over 64 KiB", [&big](FakeFiles& f, const std::string& m, const std::string&) { f.add_file(m, big); }},
      {"a reparse point", [](FakeFiles& f, const std::string& m, const std::string&) {
         f.add_file(m, std::string(kMarker));
         f.mark_reparse_point(m);
       }},
      {"in a linked folder", [](FakeFiles& f, const std::string& m, const std::string& d) {
         f.add_file(m, std::string(kMarker));
         f.mark_reparse_point(d);
       }},
      {"unreadable", [](FakeFiles& f, const std::string& m, const std::string&) {
         f.add_file(m, std::string(kMarker));
         // The read breaks off after 10 bytes; what had arrived by then must not be used.
         f.fail_reads_after(m, 10, fakes::read_fault());
       }},
      {"schema 3", [](FakeFiles& f, const std::string& m, const std::string&) { f.add_file(m, R"({"schema_version":3})"); }},
      {"eight days old", [](FakeFiles& f, const std::string& m, const std::string&) {
         // Midnight on 24 December to the fake clock's midnight on 1 January is exactly eight
         // days, which is already too old.
         f.add_file(m, R"({"schema_version":2,"set_at":"2023-12-24T00:00:00Z","host":"127.0.0.1","proxy_server":"127.0.0.1:789","port":789})");
       }},
      {"private host", [](FakeFiles& f, const std::string& m, const std::string&) {
         f.add_file(m, R"({"schema_version":2,"set_at":"2023-12-31T23:00:00Z","host":"10.0.0.1","proxy_server":"10.0.0.1:789","port":789})");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files and sink are new for every row, so neither a leftover marker nor a line from another
    // row can affect the result.
    FakeFiles fresh;
    fakes::RecordingSink lines;
    GuiFiles reader{fresh, clock, std::string("/pd"), lines};
    c.arrange(fresh, marker, dir);
    EXPECT_EQ(reader.read_owner_marker(kSid), std::nullopt);
    EXPECT_TRUE(lines.messages().empty());
  }
}

TEST_F(GuiFilesTest, AMarkerExactlyAtTheLimitIsRead) {
  std::string padded(kMarker);
  // Fills the text up to exactly 65536 bytes with line breaks, which JSON allows after the object.
  // Together with the oversized row above this fixes the limit as inclusive.
  padded.append(64 * 1024 - padded.size(), '\n');
  files.add_file(marker, padded);
  // At 1000 bytes a read, the file needs at least 66 reads, the last one for 536 bytes. A short
  // read must therefore not be taken for the end of the file.
  files.limit_reads(marker, 1000);  // in many short reads
  EXPECT_TRUE(gui.read_owner_marker(kSid).has_value());
}

TEST_F(GuiFilesTest, DeleteMarker) {
  files.add_file(marker, std::string(kMarker));
  gui.delete_marker();
  EXPECT_FALSE(files.is_file(marker));
  gui.delete_marker();  // already gone: nothing to report

  files.add_file(marker, "x");
  files.mark_reparse_point(marker);
  // The deletions above have already been counted, so the checks below compare with this figure
  // instead of zero.
  const std::size_t removes = files.calls(FakeFiles::Op::remove);
  gui.delete_marker();
  EXPECT_EQ(files.calls(FakeFiles::Op::remove), removes) << "a link is left alone";
  EXPECT_TRUE(files.is_file(marker));

  // A separate file set keeps the link on the folder away from `files`, and its counter starts at
  // zero. The marker itself is an ordinary file here; only the folder above it is a link.
  FakeFiles linked_folder;
  linked_folder.add_file(marker, "x");
  linked_folder.mark_reparse_point(dir);
  GuiFiles other{linked_folder, clock, std::string("/pd"), log};
  other.delete_marker();
  EXPECT_EQ(linked_folder.calls(FakeFiles::Op::remove), 0u);

  // This object shares `files`, so a removal attempted without a ProgramData would show in the
  // same counter.
  with_program_data(std::string()).delete_marker();
  EXPECT_EQ(files.calls(FakeFiles::Op::remove), removes);
}

}  // namespace
}  // namespace velaxis::watchdog

namespace velaxis::watchdog {
namespace {

using fakes::FakeFiles;

// The planted files are usable ones: a lookup that strayed there would find a free lock and a
// marker fit to be observed and logged, so a wrong path cannot pass unnoticed.
TEST_F(GuiFilesTest, WithoutProgramDataNeitherFileIsLookedFor) {
  // Where a join with an empty base would land: the current folder and the root.
  const std::string strays[] = {"Velaxis", os::join_path("", "Velaxis")};
  for (const auto& stray : strays) {
    files.add_file(os::join_path(stray, "proxy_owner.json"), std::string(kMarker));
    files.add_file(os::join_path(os::join_path(os::join_path(stray, "sessions"), std::string(kSid)), "app_alive.lock"),
                   "");
  }
  const std::optional<std::string> unusable[] = {std::string(), std::nullopt};
  for (const auto& value : unusable) {
    SCOPED_TRACE(value ? "empty" : "missing");
    GuiFiles without = with_program_data(value);
    EXPECT_EQ(without.probe_gui_lock(kSid), LockState::probe_failed);
    EXPECT_EQ(without.read_owner_marker(kSid), std::nullopt);
    EXPECT_TRUE(log.messages().empty());
    // The counters show that the calls stop before touching the file system, which the return
    // values alone would not prove. They are shared by both turns of the loop and must still be
    // zero after the second.
    for (const auto op : {FakeFiles::Op::open_read, FakeFiles::Op::probe_exclusive, FakeFiles::Op::info}) {
      EXPECT_EQ(files.calls(op), 0u);
    }
  }
}

}  // namespace
}  // namespace velaxis::watchdog
