// The operator tool's tail of helper.log: appends come out once, and a rotation between two polls
// loses neither the end of the old file nor the start of the new one.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "log_follow.h"

namespace {

using velaxis::ctl::LogFolder;
using velaxis::ctl::LogFollower;

class FakeFolder : public LogFolder {
 public:
  std::optional<std::string> read(std::string_view name, std::uint64_t offset, std::uint64_t max) override {
    auto it = files.find(std::string(name));
    if (it == files.end()) return std::nullopt;
    if (offset >= it->second.size()) return std::string();
    return it->second.substr(offset, max);
  }
  // What the service does when helper.log passes its limit.
  void rotate() {
    if (files.contains("helper.log.1")) files["helper.log.2"] = files["helper.log.1"];
    files["helper.log.1"] = files["helper.log"];
    files.erase("helper.log");
  }
  std::map<std::string, std::string> files;
};

// Lines long enough that the fingerprint is a real timestamp plus text, as in helper.log.
std::string line(int n) { return "2026-12-21T02:00:0" + std::to_string(n % 10) + ".000Z\t[ipc-out] line " + std::to_string(n) + "\n"; }

TEST(LogFollow, AppendsComeOutOnceStartingAtTheEnd) {
  FakeFolder folder;
  folder.files["helper.log"] = line(1);
  LogFollower follower(folder);
  follower.start_at_end();
  EXPECT_EQ(follower.poll(), "");
  folder.files["helper.log"] += line(2);
  folder.files["helper.log"] += line(3);
  EXPECT_EQ(follower.poll(), line(2) + line(3));
  EXPECT_EQ(follower.poll(), "");
}

TEST(LogFollow, FollowsAFileThatStartsEmptyOrAbsent) {
  FakeFolder folder;
  LogFollower follower(folder);
  follower.start_at_end();
  EXPECT_EQ(follower.poll(), "");
  folder.files["helper.log"] = "2026";
  EXPECT_EQ(follower.poll(), "2026");
  folder.files["helper.log"] += "-12-21T02:00:00.000Z\tx\n";
  EXPECT_EQ(follower.poll(), "-12-21T02:00:00.000Z\tx\n");
}

TEST(LogFollow, RotationsBetweenPollsLoseNothing) {
  struct Case {
    const char* what;
    int rotations;  // between the two polls
  };
  for (const Case& c : {Case{"one rotation", 1}, Case{"two rotations", 2}}) {
    SCOPED_TRACE(c.what);
    FakeFolder folder;
    folder.files["helper.log"] = line(1);
    LogFollower follower(folder);
    follower.start_at_end();
    std::string expected;
    int n = 2;
    for (int r = 0; r < c.rotations; ++r) {
      folder.files["helper.log"] += line(n);
      expected += line(n++);
      folder.rotate();
      folder.files["helper.log"] = line(n);
      expected += line(n++);
    }
    EXPECT_EQ(follower.poll(), expected);
    folder.files["helper.log"] += line(n);
    EXPECT_EQ(follower.poll(), line(n));
  }
}

TEST(LogFollow, RotatedFileNotYetReplacedThenNewFile) {
  FakeFolder folder;
  folder.files["helper.log"] = line(1);
  LogFollower follower(folder);
  follower.start_at_end();
  folder.files["helper.log"] += line(2);
  folder.rotate();
  EXPECT_EQ(follower.poll(), line(2));
  folder.files["helper.log"] = line(3);
  EXPECT_EQ(follower.poll(), line(3));
}

TEST(LogFollow, AFileReplacedByAShorterOneIsReadFromItsStart) {
  FakeFolder folder;
  folder.files["helper.log"] = line(1) + line(2);
  LogFollower follower(folder);
  follower.start_at_end();
  // Same first line, but the file is shorter than what was read: a new generation.
  folder.files["helper.log"] = line(1);
  EXPECT_EQ(follower.poll(), line(1));
}

}  // namespace

namespace {

using velaxis::ctl::last_lines;
using velaxis::ctl::LineSplitter;

struct TailCase {
  std::string_view text;
  std::size_t n;
  std::string_view tail;
};

constexpr TailCase kTails[] = {
    {"a\nb\nc\n", 2, "b\nc\n"},
    {"a\nb\nc\n", 3, "a\nb\nc\n"},
    {"a\nb\nc\n", 9, "a\nb\nc\n"},
    {"a\nb\nc", 1, "c"},          // an unfinished line is the last one
    {"a\nb\nc", 2, "b\nc"},
    {"a\nb\n", 0, ""},
    {"", 5, ""},
    {"\n\n", 1, "\n"},            // empty lines count
};

TEST(LogTail, KeepsTheLastLinesAsTheyStand) {
  for (const auto& c : kTails) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" n=" << c.n);
    EXPECT_EQ(last_lines(c.text, c.n), c.tail);
  }
}

TEST(LineSplitter, GivesWholeLinesOnlyAcrossChunks) {
  LineSplitter split;
  EXPECT_EQ(split.feed("one\r\ntw"), std::vector<std::string>{"one"});
  EXPECT_TRUE(split.feed("o").empty());
  EXPECT_EQ(split.feed("\nthree\n\n"), (std::vector<std::string>{"two", "three", ""}));
}

}  // namespace
