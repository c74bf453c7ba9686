#include "log/channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_threads.h"
#include "log/message_bound.h"
#include "os/files.h"

namespace velaxis::log {
namespace {

const std::string kCurrent = os::join_path(os::join_path("/pd", "Velaxis"), "helper.log");

std::string file_line(std::string_view message) { return "2024-01-01T00:00:00.000Z\t" + std::string(message) + "\n"; }

// Declared in the order of their dependencies: the channel goes first (closing the mirror's queue
// and waiting for its worker), then the threads fake joins, then the file and its fakes.
struct Fixture {
  fakes::FakeFiles files;
  fakes::FakeClock clock;
  LogFile file{files, clock, std::string("/pd")};
  fakes::FakeThreads threads;
  std::optional<LogChannel> channel{std::in_place, file, threads};

  // Ends the channel, which lets its worker write everything queued and end.
  void drain() { channel.reset(); }
};

TEST(LogChannel, KeepsTheLast100MessagesOldestFirstEachWithLf) {
  Fixture f;
  EXPECT_TRUE(f.channel->recent_lines_snapshot().empty());
  for (int i = 1; i <= 101; ++i) f.channel->write("m" + std::to_string(i));
  const auto entries = f.channel->recent_lines_snapshot();
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries.front(), "m2\n");
  EXPECT_EQ(entries[1], "m3\n");
  EXPECT_EQ(entries.back(), "m101\n");
}

TEST(LogsBody, JoinsEntriesWithOneLf) {
  EXPECT_EQ(join_logs_body({}), "");
  EXPECT_EQ(join_logs_body({"a\n"}), "a\n");
  EXPECT_EQ(join_logs_body({"a\n", "b\n"}), "a\n\nb\n");
}

TEST(LogChannel, LogsReplyShowsWhatWriteKept) {
  Fixture f;
  EXPECT_EQ(f.channel->logs_reply(), "");
  f.channel->write("a");
  EXPECT_EQ(f.channel->logs_reply(), "a\n");
  f.channel->write("b");
  EXPECT_EQ(f.channel->logs_reply(), "a\n\nb\n");
  EXPECT_EQ(f.channel->recent_lines_snapshot(), (std::vector<std::string>{"a\n", "b\n"}));
}

TEST(LogChannel, MirrorsExactlyTheMessagesThatStartWithTheTag) {
  struct Case {
    std::string_view message;
    bool mirrored;
  };
  constexpr Case kCases[] = {
      {"[ipc-out]", true},
      {"[ipc-out] [v1-start] spawn failed os_code=2 elapsed_ms=3: x", true},
      {"[ipc-out][w4b]", true},
      {"[ipc-out", false},
      {" [ipc-out] x", false},
      {"[IPC-OUT] x", false},
      {"[watchdog] [ipc-out] x", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(is_mirrored(c.message), c.mirrored);
  }

  Fixture f;
  std::string expected;
  for (const auto& c : kCases) {
    f.channel->write(c.message);
    if (c.mirrored) expected += file_line(c.message);
  }
  EXPECT_EQ(f.channel->recent_lines_snapshot().size(), std::size(kCases));
  f.drain();
  EXPECT_EQ(f.files.content(kCurrent), expected);
  EXPECT_EQ(f.threads.names(), std::vector<std::string>{"ipc-out-mirror"});
}

TEST(LogChannel, UntaggedMessagesStartNoWorker) {
  Fixture f;
  f.channel->write("core stderr line");
  EXPECT_EQ(f.threads.start_calls(), 0u);
  EXPECT_FALSE(f.files.is_file(kCurrent));
}

// The worker is held inside its first write: one message is being written, 64 wait, and the
// 66th tagged message (the 65th pending) is dropped from the file path but kept in RecentLines.
TEST(LogChannel, FullQueueDropsFromTheFilePathOnly) {
  Fixture f;
  auto gate = f.files.block_writes(kCurrent);
  f.channel->write("[ipc-out] 0");
  gate->wait_for_arrivals(1);  // the worker has taken message 0 and is writing it
  for (int i = 1; i <= 65; ++i) f.channel->write("[ipc-out] " + std::to_string(i));
  EXPECT_EQ(f.channel->recent_lines_snapshot().size(), 66u);
  EXPECT_EQ(f.channel->recent_lines_snapshot().back(), "[ipc-out] 65\n");
  gate->open();
  f.drain();

  std::string expected;
  for (int i = 0; i <= 64; ++i) expected += file_line("[ipc-out] " + std::to_string(i));
  EXPECT_EQ(f.files.content(kCurrent), expected);
}

TEST(LogChannel, WorkerThatCannotStartDisablesTheMirrorForGood) {
  Fixture f;
  f.threads.fail_start(1, os::make_os_error(8, "Not enough memory"));
  f.channel->write("untagged");
  f.channel->write("[ipc-out] first");
  f.channel->write("[ipc-out] second");
  EXPECT_EQ(f.channel->recent_lines_snapshot(),
            (std::vector<std::string>{"untagged\n", "[ipc-out] first\n",
                                      "[ipc-out-mirror] disabled: worker spawn failed: Not enough memory (os error 8)\n",
                                      "[ipc-out] second\n"}));
  EXPECT_EQ(f.threads.start_calls(), 1u) << "a failed start is not retried";
  EXPECT_FALSE(f.files.is_file(kCurrent));
}

// A batch is the same as its messages given one by one: every one kept in order (only the last
// 100 survive), the tagged ones written.
TEST(LogChannel, WriteLinesIsWriteForEachMessage) {
  Fixture batched;
  Fixture single;
  std::vector<std::string> texts;
  for (int i = 1; i <= 250; ++i) texts.push_back((i % 50 == 0 ? "[ipc-out] m" : "m") + std::to_string(i));
  std::vector<std::string_view> views(texts.begin(), texts.end());
  batched.channel->write_lines(std::span(views).first(120));
  batched.channel->write_lines(std::span(views).subspan(120));
  for (const auto& t : texts) single.channel->write(t);
  EXPECT_EQ(batched.channel->recent_lines_snapshot(), single.channel->recent_lines_snapshot());
  EXPECT_EQ(batched.channel->recent_lines_snapshot().front(), "m151\n");
  batched.drain();
  single.drain();
  EXPECT_EQ(batched.files.content(kCurrent), single.files.content(kCurrent));
  EXPECT_EQ(batched.files.content(kCurrent), file_line("[ipc-out] m50") + file_line("[ipc-out] m100") +
                                                 file_line("[ipc-out] m150") + file_line("[ipc-out] m200") +
                                                 file_line("[ipc-out] m250"));
}

// What a request or the core puts into a message is its sender's to choose: a message longer than
// the bound is kept (and written) as its first part and a mark of how much was cut, and the
// buffer's bytes stay bounded however many long messages come, through either call.
TEST(LogChannel, LongMessagesAreCutAndTheBufferStaysWithinItsBytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::size_t kept = kMaxMessageBytes - kCutMarkRoom;
  const std::string big = "[ipc-out] [w4b] sessionId=" + std::string(kMiB, 's');
  const std::string cut = big.substr(0, kept) + " [" + std::to_string(big.size() - kept) + " bytes cut]";

  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "write_lines" : "write");
    Fixture f;
    for (int i = 0; i < 100; ++i) {
      if (batched) {
        const std::string_view one[] = {big};
        f.channel->write_lines(one);
      } else {
        f.channel->write(big);
      }
      ASSERT_LE(f.channel->recent_bytes(), RecentLines::kMaxBytes);
    }
    f.channel->write("small");
    const auto entries = f.channel->recent_lines_snapshot();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "small\n");
    EXPECT_EQ(entries.front(), cut + "\n");
    EXPECT_EQ(entries.size(), RecentLines::kMaxBytes / cut.size() + 1);
    EXPECT_LE(f.channel->logs_reply().size(), RecentLines::kMaxBytes + 2 * RecentLines::kCapacity);
    EXPECT_EQ(f.channel->logs_reply(), join_logs_body(entries));
    f.drain();
    // The queue took the cut copy too: the file's line is the cut one.
    const std::string content = f.files.content(kCurrent).value_or("");
    EXPECT_EQ(content.substr(0, file_line(cut).size()), file_line(cut));
  }
}

}  // namespace
}  // namespace velaxis::log
