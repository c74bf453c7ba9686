#include "log/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "log/message_bound.h"
#include "log/rotation.h"
#include "log/watchdog_sink.h"

namespace velaxis::log {
namespace {

using fakes::FakeFiles;
using Op = FakeFiles::Op;

// Built with the platform's separator, as the log builds its own paths.
const std::string kFolder = os::join_path("/pd", "Velaxis");
const std::string kCurrent = os::join_path(kFolder, "helper.log");
const std::string kFirst = os::join_path(kFolder, "helper.log.1");
const std::string kSecond = os::join_path(kFolder, "helper.log.2");
const std::string kParked = os::join_path(kFolder, "helper.log.rotating");

// FakeClock starts at 2024-01-01T00:00:00Z.
std::string line(std::string_view message) { return "2024-01-01T00:00:00.000Z\t" + std::string(message) + "\n"; }

// A file's contents in a form that a failure can print: short texts as they are, long ones by
// size and first and last bytes.
std::string shape(const std::optional<std::string>& content) {
  if (!content) return "(absent)";
  if (content->size() <= 80) return *content;
  return std::to_string(content->size()) + " bytes " + content->substr(0, 8) + "..." + content->substr(content->size() - 8);
}

class LogFileTest : public testing::Test {
 protected:
  FakeFiles files;
  fakes::FakeClock clock;
  LogFile log{files, clock, std::string("/pd")};
};

TEST_F(LogFileTest, AppendsTimestampTabMessageLf) {
  log.write("a\tb\r\nsecond line");
  clock.advance(std::chrono::milliseconds(61'234));
  log.write("");
  EXPECT_EQ(files.content(kCurrent),
            line("a\tb\\r\\nsecond line") + "2024-01-01T00:01:01.234Z\t\n");
  EXPECT_EQ(files.calls(Op::open_append), 1u) << "the handle is kept open between lines";
}

// Whatever a request, a file or the core put into a message, it is one line of the file, which
// shows what was there. One row per source of outside text, as the service's messages quote it.
struct Hostile {
  std::string_view source;
  std::string_view message;
  std::string_view written;
};
const Hostile kHostile[] = {
    {"owner sessionId (LF, a forged line)",
     "[ipc-out] [w4b] v1 refused: owner s\n2099-01-01T00:00:00.000Z\t[scm] forged",
     "[ipc-out] [w4b] v1 refused: owner s\\n2099-01-01T00:00:00.000Z\t[scm] forged"},
    {"core path (CR)", "[ipc-out] [v1-start] C:\\core.exe\rfake", "[ipc-out] [v1-start] C:\\core.exe\\rfake"},
    {"marker field (NUL)", std::string_view("[watchdog] marker host=a\0b", 26), "[watchdog] marker host=a\\x00b"},
    {"proxy string (ESC: a terminal control)", "[watchdog] ProxyServer=\x1B[2J\x1B]0;t\x07",
     "[watchdog] ProxyServer=\\x1B[2J\\x1B]0;t\\x07"},
    {"core line (invalid UTF-8)", "[ipc-out] core \xFF\xC3(\xED\xA0\x80", "[ipc-out] core \\xFF\\xC3(\\xED\\xA0\\x80"},
    {"core line (DEL, C1 NEL, LINE SEPARATOR)", "[ipc-out] a\x7F b\xC2\x85 c\xE2\x80\xA8",
     "[ipc-out] a\\x7F b\\xC2\\x85 c\\xE2\\x80\\xA8"},
    {"valid UTF-8, TAB and backslashes stay", "[ipc-out] \xE2\x82\xAC\tC:\\x\\n", "[ipc-out] \xE2\x82\xAC\tC:\\x\\n"},
};

TEST_F(LogFileTest, EveryMessageIsOneLineWhateverItsSourcePutInIt) {
  std::string expected;
  for (const auto& h : kHostile) {
    SCOPED_TRACE(h.source);
    log.write(h.message);
    expected += line(h.written);
  }
  const std::string content = files.content(kCurrent).value_or("");
  EXPECT_EQ(content, expected);
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), std::ssize(kHostile));
}

TEST_F(LogFileTest, AMessageBeyondTheBoundIsCutBeforeItIsEscaped) {
  const std::string message(3 * kMaxMessageBytes, '\n');
  log.write(message);
  const std::size_t kept = kMaxMessageBytes - kCutMarkRoom;
  std::string escaped;
  for (std::size_t i = 0; i < kept; ++i) escaped += "\\n";
  EXPECT_EQ(files.content(kCurrent), line(escaped + " [" + std::to_string(message.size() - kept) + " bytes cut]"));
}

TEST_F(LogFileTest, WatchdogSinkTagsTheMessageForStandardErrorAndTheFile) {
  WatchdogSink watchdog(log);
  testing::internal::CaptureStderr();
  watchdog.write("gui-alive");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[watchdog] gui-alive\n");
  EXPECT_EQ(files.content(kCurrent), line("[watchdog] gui-alive"));
}

TEST_F(LogFileTest, ConcurrentWritersNeverInterleaveLines) {
  files.limit_writes(kCurrent, 7);  // every line takes several writes
  constexpr int kThreads = 4, kLines = 100;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) log.write("writer " + std::to_string(t) + " line " + std::to_string(i));
      });
    }
  }
  std::vector<int> next(kThreads, 0);
  std::istringstream in(*files.content(kCurrent));
  int lines = 0;
  for (std::string got; std::getline(in, got); ++lines) {
    const int t = got[got.find("writer ") + 7] - '0';
    ASSERT_EQ(got + "\n", line("writer " + std::to_string(t) + " line " + std::to_string(next[t]++)));
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST(LogFileDirectory, UnusableProgramDataTurnsFileLoggingOffWithoutTouchingTheDisk) {
  const std::optional<std::string> unusable[] = {std::nullopt, std::string(), std::string("/pd\xff")};
  for (const auto& program_data : unusable) {
    FakeFiles files;
    fakes::FakeClock clock;
    LogFile log(files, clock, program_data);
    log.write("x");
    log.write("y");
    for (Op op : {Op::create_directories, Op::info, Op::open_append, Op::rename, Op::remove}) {
      EXPECT_EQ(files.calls(op), 0u) << static_cast<int>(op);
    }
    EXPECT_TRUE(files.file_paths().empty());
  }
}

TEST_F(LogFileTest, CreatesTheFolderAndReadsTheVariableOnce) {
  log.write("x");
  EXPECT_TRUE(files.is_directory(kFolder));
  files.erase(kFolder);  // deleted while the handle is open: the handle goes on
  files.fail(Op::write, kCurrent, fakes::access_denied());
  log.write("y");
  EXPECT_EQ(files.calls(Op::open_append), 1u);
}

TEST_F(LogFileTest, WallClockBefore1970DropsTheLine) {
  clock.set_filetime(os::kUnixEpochFiletime - 1);
  log.write("x");
  EXPECT_FALSE(files.is_file(kCurrent));
  clock.set_filetime(os::kUnixEpochFiletime);
  log.write("y");
  EXPECT_EQ(files.content(kCurrent), "1970-01-01T00:00:00.000Z\ty\n");
}

TEST_F(LogFileTest, FailedOpenLosesTheLineAndTheNextWriteRetries) {
  files.fail(Op::open_append, kCurrent, fakes::access_denied());
  log.write("lost");
  EXPECT_FALSE(files.is_file(kCurrent));
  files.clear_failures();
  log.write("kept");
  EXPECT_EQ(files.content(kCurrent), line("kept"));
}

TEST_F(LogFileTest, ShortWritesAreCompletedAndAFailedWriteDropsOnlyTheRest) {
  files.limit_writes(kCurrent, 3);
  log.write("short writes");
  EXPECT_EQ(files.content(kCurrent), line("short writes"));

  files.fail_writes_after(kCurrent, 3, fakes::access_denied());
  log.write("dropped");
  log.write("next");
  // The cut entry is ended, so that the next starts on a line of its own.
  EXPECT_EQ(files.content(kCurrent), line("short writes") + "202\n" + line("next"));
  EXPECT_EQ(files.calls(Op::open_append), 1u) << "a failed write keeps the handle";
}

TEST_F(LogFileTest, AFailedWriteThatWroteNothingLeavesTheNextEntryAsItIs) {
  log.write("first");
  files.fail_writes_after(kCurrent, 0, fakes::access_denied());
  log.write("dropped whole");
  log.write("next");
  EXPECT_EQ(files.content(kCurrent), line("first") + line("next"));
}

TEST_F(LogFileTest, AnEntryCutTwiceIsStillEndedOnce) {
  files.limit_writes(kCurrent, 3);
  log.write("a");
  files.fail_writes_after(kCurrent, 3, fakes::access_denied());
  log.write("cut");
  files.fail_writes_after(kCurrent, 0, fakes::access_denied());  // the LF too
  log.write("dropped whole");
  log.write("next");
  EXPECT_EQ(files.content(kCurrent), line("a") + "202\n" + line("next"));
}

TEST_F(LogFileTest, InterruptedWriteIsRepeated) {
  const os::OsError interrupted = os::os_error_from_code(EINTR);
  if (!os::is_interrupted(interrupted)) GTEST_SKIP() << "this platform's writes are not interrupted";
  files.fail_nth(Op::write, 1, interrupted);
  log.write("whole");
  EXPECT_EQ(files.content(kCurrent), line("whole"));
}

TEST_F(LogFileTest, SizeQueryFailureWritesWithoutRotating) {
  files.add_file(kCurrent, std::string(kRotateAtBytes, 'x'));
  files.fail(Op::size_append, kCurrent, fakes::access_denied());
  log.write("m");
  EXPECT_EQ(files.content(kCurrent), std::string(kRotateAtBytes, 'x') + line("m"));
  EXPECT_FALSE(files.is_file(kFirst));
}

TEST_F(LogFileTest, RotatesFromExactlyOneMebibyte) {
  const std::string below(kRotateAtBytes - 1, 'a');
  files.add_file(kCurrent, below);
  log.write("appended");
  EXPECT_EQ(files.content(kCurrent), below + line("appended"));
  EXPECT_FALSE(files.is_file(kFirst));

  const std::string full = below + line("appended");  // now past the limit
  log.write("first of the new file");
  EXPECT_EQ(files.content(kCurrent), line("first of the new file"));
  EXPECT_EQ(files.content(kFirst), full);
  EXPECT_FALSE(files.is_file(kSecond));
  EXPECT_EQ(files.file_paths(), (std::vector<std::string>{kCurrent, kFirst}));
}

TEST_F(LogFileTest, RotationShiftsPredecessorsAndDropsTheOldest) {
  struct Case {
    bool first, second;
  };
  for (const Case c : {Case{true, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(std::to_string(c.first) + std::to_string(c.second));
    FakeFiles files;
    fakes::FakeClock clock;
    const std::string full(kRotateAtBytes, 'c');
    files.add_file(kCurrent, full);
    if (c.first) files.add_file(kFirst, "one");
    if (c.second) files.add_file(kSecond, "two");
    LogFile log(files, clock, std::string("/pd"));
    log.write("new");
    EXPECT_EQ(files.content(kCurrent), line("new"));
    EXPECT_EQ(files.content(kFirst), full);
    EXPECT_EQ(files.content(kSecond), c.first ? std::optional<std::string>("one") : std::optional<std::string>("two"));
    EXPECT_EQ(files.file_paths().size(), 3u);
  }
}

// helper.log held open by another process without delete sharing cannot be moved: the history
// must survive every attempt, and the rotation happens once the holder lets go.
TEST_F(LogFileTest, BlockedRotationKeepsTheHistoryAndRetriesLater) {
  const std::string full(kRotateAtBytes, 'c');
  files.add_file(kCurrent, full);
  files.add_file(kFirst, "one");
  files.add_file(kSecond, "two");
  std::string expected = full;
  {
    auto held = files.hold(kCurrent, os::Share::read | os::Share::write);
    for (int i = 0; i < 5; ++i) {
      log.write("while held " + std::to_string(i));
      expected += "2024-01-01T00:00:0" + std::to_string(i) + ".000Z\twhile held " + std::to_string(i) + "\n";
      clock.advance(kRotationRetryInterval);
    }
    EXPECT_EQ(files.content(kFirst), "one");
    EXPECT_EQ(files.content(kSecond), "two");
    EXPECT_EQ(files.content(kCurrent), expected);
    EXPECT_EQ(files.file_paths().size(), 3u);
    EXPECT_EQ(files.calls(Op::remove), 0u);
  }
  log.write("after");
  EXPECT_EQ(files.content(kCurrent), "2024-01-01T00:00:05.000Z\tafter\n");
  EXPECT_EQ(files.content(kFirst), expected);
  EXPECT_EQ(files.content(kSecond), "one");
  EXPECT_EQ(files.file_paths().size(), 3u);
}

TEST_F(LogFileTest, BlockedRotationIsRetriedAtMostOncePerInterval) {
  files.add_file(kCurrent, std::string(kRotateAtBytes, 'c'));
  auto held = files.hold(kCurrent, os::Share::read | os::Share::write);
  log.write("1");
  const std::size_t renames = files.calls(Op::rename);
  EXPECT_GE(renames, 1u);
  clock.advance(kRotationRetryInterval - std::chrono::milliseconds(1));
  log.write("2");
  EXPECT_EQ(files.calls(Op::rename), renames);
  clock.advance(std::chrono::milliseconds(1));
  log.write("3");
  EXPECT_GT(files.calls(Op::rename), renames);
}

// A helper.log that is there but cannot be opened for appending is rotated away, so that the
// lines go to a new one: held by another process without write sharing, or refusing the open
// (read-only). One held without delete sharing cannot be moved either: its lines are lost, and
// the move is tried again no sooner than the interval, until the file is let go.
TEST_F(LogFileTest, AnUnopenableHelperLogIsRotatedAway) {
  files.add_file(kCurrent, "held");
  {
    auto held = files.hold(kCurrent, os::Share::read | os::Share::del);
    log.write("after a held file");
  }
  EXPECT_EQ(files.content(kFirst), "held");
  EXPECT_EQ(files.content(kCurrent), line("after a held file"));

  LogFile fresh{files, clock, std::string("/pd")};
  files.fail_nth(Op::open_append, files.calls(Op::open_append) + 1, fakes::access_denied());
  fresh.write("after a refused open");
  EXPECT_EQ(files.content(kFirst), line("after a held file"));
  EXPECT_EQ(files.content(kSecond), "held");
  EXPECT_EQ(files.content(kCurrent), line("after a refused open"));
}

TEST_F(LogFileTest, AnUnopenableHelperLogThatCannotMoveLosesLinesUntilItIsLetGo) {
  files.add_file(kCurrent, "held");
  auto held = std::optional(files.hold(kCurrent, os::Share::read));
  log.write("lost");
  const std::size_t renames = files.calls(Op::rename);
  EXPECT_GE(renames, 1u);
  clock.advance(kRotationRetryInterval - std::chrono::milliseconds(1));
  log.write("lost too, without another move");
  EXPECT_EQ(files.calls(Op::rename), renames);
  held.reset();
  log.write("kept");
  EXPECT_EQ(files.content(kCurrent), "held2024-01-01T00:00:00.999Z\tkept\n");
  EXPECT_EQ(files.content(kFirst), std::nullopt);
}

// helper.log made a second name of someone else's file, or a file of another owner: the service
// never appends to it (nor moves it away), and the file stays as it was.
TEST_F(LogFileTest, AHardLinkedOrForeignOwnedHelperLogIsNeverWritten) {
  struct Case {
    std::string_view name;
    bool linked;
    std::string_view owner;
    bool written;
  };
  constexpr Case kCases[] = {
      {"ours", false, "S-1-5-18", true},
      {"owned by Administrators", false, "S-1-5-32-544", true},
      {"a hard link to a victim", true, "S-1-5-18", false},
      {"owned by a user", false, "S-1-5-21-1-2-3-1001", false},
  };
  const std::string victim = os::join_path("/elsewhere", "victim.txt");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeFiles files;
    files.add_file(c.linked ? victim : kCurrent, "victim");
    if (c.linked) files.link_file(victim, kCurrent);
    files.set_owner(kCurrent, std::string(c.owner));
    LogFile log{files, clock, std::string("/pd")};
    log.write(std::string(kRotateAtBytes, 'r'));  // a rotation would be due after this one
    log.write("second");
    if (c.written) {
      EXPECT_NE(files.content(kCurrent), "victim");
    } else {
      EXPECT_EQ(files.content(kCurrent), "victim");
      EXPECT_EQ(files.content(kFirst), std::nullopt) << "a foreign file is not rotated away";
      if (c.linked) EXPECT_EQ(files.content(victim), "victim");
    }
  }
}

// A predecessor that cannot be moved on leaves the old helper.log parked under its transient name;
// nothing is overwritten, and the move is finished once the predecessor can be moved.
TEST_F(LogFileTest, BlockedPredecessorParksTheOldFileUntilItCanMove) {
  const std::string full(kRotateAtBytes, 'c');
  files.add_file(kCurrent, full);
  files.add_file(kFirst, "one");
  files.add_file(kSecond, "two");
  {
    auto held = files.hold(kFirst, os::Share::read | os::Share::write);
    log.write("new");
    EXPECT_EQ(files.content(kCurrent), line("new"));
    EXPECT_EQ(files.content(kParked), full);
    EXPECT_EQ(files.content(kFirst), "one");
    EXPECT_EQ(files.content(kSecond), "two");
  }
  // The next rotation finishes the parked one first, then moves helper.log aside.
  files.add_file(kCurrent, std::string(kRotateAtBytes, 'd'));  // as if it had grown
  clock.advance(kRotationRetryInterval);
  log.write("newer");
  EXPECT_FALSE(files.is_file(kParked));
  EXPECT_EQ(files.content(kCurrent), "2024-01-01T00:00:01.000Z\tnewer\n");
  EXPECT_EQ(files.content(kFirst), std::string(kRotateAtBytes, 'd'));
  EXPECT_EQ(files.content(kSecond), full);
}

// What a crash in the middle of a rotation leaves behind is put in order at the next open.
TEST(LogFileRecovery, FinishesAnInterruptedRotationAtTheFirstOpen) {
  struct Case {
    const char* name;
    bool first;  // helper.log.1 still in place (the crash came before it moved on)
    std::string expected_second;
  };
  for (const auto& c : {Case{"before the shift", true, "one"}, Case{"after the shift", false, "two"}}) {
    SCOPED_TRACE(c.name);
    FakeFiles files;
    fakes::FakeClock clock;
    files.add_file(kParked, "parked");
    if (c.first) files.add_file(kFirst, "one");
    files.add_file(kSecond, "two");
    LogFile log(files, clock, std::string("/pd"));
    log.write("x");
    EXPECT_EQ(files.content(kCurrent), line("x"));
    EXPECT_EQ(files.content(kFirst), "parked");
    EXPECT_EQ(files.content(kSecond), c.expected_second);
    EXPECT_FALSE(files.is_file(kParked));
  }
}

TEST_F(LogFileTest, RefusesALinkAsLogFileOrFolder) {
  for (const std::string& link : {kCurrent, kFolder}) {
    SCOPED_TRACE(link);
    FakeFiles files;
    fakes::FakeClock clock;
    if (link == kFolder) files.add_directory(kFolder);  // a junction: files can be made through it
    files.mark_reparse_point(link);
    LogFile log(files, clock, std::string("/pd"));
    log.write("x");
    EXPECT_TRUE(files.file_paths().empty());
    EXPECT_EQ(files.calls(Op::rename) + files.calls(Op::remove), 0u);
  }
}

TEST_F(LogFileTest, RotationDoesNotMoveAHelperLogThatBecameALink) {
  log.write("a");
  files.add_file(kCurrent, std::string(kRotateAtBytes, 'c'));  // grown, through our handle's file
  files.mark_reparse_point(kCurrent);                          // and the name swapped for a link
  log.write("b");
  EXPECT_EQ(files.calls(Op::rename), 0u);
  EXPECT_FALSE(files.is_file(kFirst));
  EXPECT_EQ(files.calls(Op::open_append), 1u) << "lines keep going to the open file";
}

// Something that is not a regular file, put under one of the rotation names by anyone who may
// write in the folder, is left exactly as it is, and the rotation goes on around it: helper.log
// stays at one rotation's worth and the history moves through the names that are left.
TEST(LogFileObstacles, ForeignEntriesUnderRotationNamesAreLeftAloneAndRotationGoesOn) {
  enum class Kind { folder, link };
  struct Case {
    std::vector<std::string> obstacles;
    std::optional<std::string> first, second;  // helper.log.1, helper.log.2 after two rotations
  };
  const std::string a(kRotateAtBytes, 'a'), b(kRotateAtBytes, 'b');
  const Case cases[] = {
      {{kParked}, b, a},
      {{kFirst}, std::nullopt, b},
      {{kSecond}, b, std::nullopt},
      {{kFirst, kSecond}, std::nullopt, std::nullopt},
      {{kParked, kFirst}, std::nullopt, b},
      {{kParked, kSecond}, b, std::nullopt},
      {{kParked, kFirst, kSecond}, std::nullopt, std::nullopt},
  };
  for (const Kind kind : {Kind::folder, Kind::link}) {
    for (const Case& c : cases) {
      std::string trace = kind == Kind::folder ? "folder at" : "link at";
      for (const auto& o : c.obstacles) trace += " " + o;
      SCOPED_TRACE(trace);
      FakeFiles files;
      fakes::FakeClock clock;
      for (const auto& o : c.obstacles) {
        if (kind == Kind::folder) {
          files.add_file(os::join_path(o, "inner"), "theirs");
        } else {
          files.mark_reparse_point(o);
        }
      }
      files.add_file(kCurrent, a);
      if (!std::ranges::count(c.obstacles, kFirst)) files.add_file(kFirst, "one");
      LogFile log(files, clock, std::string("/pd"));
      log.write("x");
      files.add_file(kCurrent, b);  // grown again, through the open handle
      log.write("y");

      EXPECT_EQ(shape(files.content(kCurrent)), line("y"));
      for (const auto& [path, expected] : {std::pair{kFirst, c.first}, std::pair{kSecond, c.second}}) {
        if (std::ranges::count(c.obstacles, path)) continue;
        EXPECT_EQ(shape(files.content(path)), shape(expected)) << path;
      }
      EXPECT_FALSE(files.is_file(kParked));
      for (const auto& o : c.obstacles) {
        if (kind == Kind::folder) {
          EXPECT_TRUE(files.is_directory(o)) << o;
          EXPECT_EQ(files.content(os::join_path(o, "inner")), "theirs") << o;
        } else {
          EXPECT_TRUE(files.info(o)->reparse_point) << o;
        }
      }
    }
  }
}

// The log writes many lines past several rotations with an obstacle in place: no file of ours
// ever holds more than one rotation's worth plus the line that crossed the limit.
TEST(LogFileObstacles, EveryFileStaysBoundedAcrossManyRotations) {
  const std::string message(64 * 1024, 'm');  // few lines: the fake copies the file to measure it
  const std::size_t line_size = line(message).size();
  for (const std::string& obstacle : {kParked, kFirst, kSecond}) {
    SCOPED_TRACE(obstacle);
    FakeFiles files;
    fakes::FakeClock clock;
    files.add_directory(obstacle);
    LogFile log(files, clock, std::string("/pd"));
    for (std::size_t written = 0; written < 5 * kRotateAtBytes; written += line_size) {
      log.write(message);
      ASSERT_LE(files.content(kCurrent)->size(), kRotateAtBytes + line_size);
    }
    for (const auto& path : files.file_paths()) EXPECT_LE(files.content(path)->size(), kRotateAtBytes + line_size) << path;
    EXPECT_TRUE(files.is_directory(obstacle));
  }
}

// With the parking name taken, helper.log is rotated without parking, which shifts the older
// files first. When helper.log then cannot move, repeated attempts must not eat the history: only
// the oldest goes, as it would at any rotation.
TEST(LogFileObstacles, HeldHelperLogWithTheParkingNameTakenLosesOnlyTheOldest) {
  FakeFiles files;
  fakes::FakeClock clock;
  files.add_directory(kParked);
  const std::string full(kRotateAtBytes, 'c');
  files.add_file(kCurrent, full);
  files.add_file(kFirst, "one");
  files.add_file(kSecond, "two");
  LogFile log(files, clock, std::string("/pd"));
  std::string expected = full;
  {
    auto held = files.hold(kCurrent, os::Share::read | os::Share::write);
    for (int i = 0; i < 4; ++i) {
      log.write("held");
      expected += "2024-01-01T00:00:0" + std::to_string(i) + ".000Z\theld\n";
      clock.advance(kRotationRetryInterval);
    }
    EXPECT_EQ(shape(files.content(kCurrent)), shape(expected));
    EXPECT_EQ(files.content(kSecond), "one");
  }
  log.write("after");
  EXPECT_EQ(files.content(kCurrent), "2024-01-01T00:00:04.000Z\tafter\n");
  EXPECT_EQ(shape(files.content(kFirst)), shape(expected));
  EXPECT_EQ(files.content(kSecond), "one");
  EXPECT_TRUE(files.is_directory(kParked));
}

// Whatever keeps helper.log from being rotated, it is appended to up to the hard cap and not a byte
// beyond: lines that do not fit are dropped, and logging goes on once the rotation succeeds.
TEST(LogFileCap, BlockedRotationStopsHelperLogAtTheHardCap) {
  struct Case {
    const char* name;
    // Puts the obstacle in place; returns what removes it.
    std::function<std::function<void()>(FakeFiles&)> block;
  };
  const Case cases[] = {
      {"helper.log held without delete sharing",
       [](FakeFiles& files) {
         auto held = std::make_shared<FakeFiles::Hold>(files.hold(kCurrent, os::Share::read | os::Share::write));
         return std::function<void()>([held]() mutable { held.reset(); });
       }},
      {"a parked log whose place is held",
       [](FakeFiles& files) {
         files.add_file(kParked, "parked");
         files.add_file(kFirst, "one");
         auto held = std::make_shared<FakeFiles::Hold>(files.hold(kFirst, os::Share::read | os::Share::write));
         return std::function<void()>([held]() mutable { held.reset(); });
       }},
      {"helper.log swapped for a link while open",
       [](FakeFiles& files) {
         files.mark_reparse_point(kCurrent);
         return std::function<void()>([&files] { files.erase(kCurrent); });
       }},
  };
  const std::string message(49, 'm');  // a 75-byte line
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFiles files;
    fakes::FakeClock clock;
    LogFile log(files, clock, std::string("/pd"));
    log.write("");  // helper.log is open before anything is swapped in at its name
    const std::string start(kHardCapBytes - 101, 'c');
    files.add_file(kCurrent, start);  // grown past the limit, through the open handle
    const auto unblock = c.block(files);
    std::string expected = start + line(message) + line("");  // the second fills it exactly
    log.write(message);
    log.write("");
    for (int i = 0; i < 5; ++i) {
      clock.advance(kRotationRetryInterval);
      log.write(message);
      log.write("");
    }
    const std::string written = *files.content(kCurrent);
    EXPECT_EQ(written.size(), kHardCapBytes);
    EXPECT_EQ(shape(written), shape(expected));
    EXPECT_TRUE(written == expected) << "the lines that fit, in order";
    unblock();
    clock.advance(kRotationRetryInterval);
    log.write("after");
    EXPECT_EQ(files.content(kCurrent), "2024-01-01T00:00:06.000Z\tafter\n");
    for (const auto& path : files.file_paths()) EXPECT_LE(files.content(path)->size(), kHardCapBytes) << path;
  }
}

}  // namespace
}  // namespace velaxis::log
