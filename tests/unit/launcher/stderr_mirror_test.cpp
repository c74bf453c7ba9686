// The stderr mirror over the fake pipe: line splitting, the ends of the loop, the thread.
#include "launcher/stderr_mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_threads.h"
#include "launcher/held_executable.h"
#include "launcher/spawn.h"
#include "log/channel.h"
#include "log/message_bound.h"
#include "os/files.h"

namespace velaxis::launcher {
namespace {

using fakes::FakeProcesses;
using fakes::FakeThreads;

const std::string kLogPath = os::join_path(os::join_path("/pd", "Velaxis"), "helper.log");

std::vector<std::string> with_lf(std::vector<std::string> lines) {
  for (auto& l : lines) l += "\n";
  return lines;
}

// Declared so that the mirror threads join first, then the channel goes, then its threads fake
// joins, then the rest.
struct Fixture {
  fakes::FakeFiles files;
  fakes::FakeClock clock;
  log::LogFile file{files, clock, std::string("/pd")};
  FakeProcesses processes;
  FakeThreads threads;
  std::optional<log::LogChannel> channel{std::in_place, file, threads};
  FakeThreads mirror_threads;  // the core mirrors' own, apart from the log channel's worker

  Fixture() {
    files.set_path_syntax(os::PathSyntax::posix);
    files.add_file("/core", "core");
  }

  CoreChild spawn() {
    auto held = hold_executable(files, "/core").value();
    return spawn_core(processes, held, "run").value();
  }
  std::shared_ptr<fakes::FakePipe> pipe_of(const CoreChild& child) {
    return processes.stderr_pipe(processes.process_id(child.process).value());
  }
  // Runs the mirror on the calling thread over what the core wrote.
  std::vector<std::string> mirror(std::string_view written, std::size_t read_limit = 0) {
    auto child = spawn();
    auto pipe = pipe_of(child);
    pipe->write(written);
    pipe->close_write();
    if (read_limit != 0) pipe->limit_reads(read_limit);
    mirror_stderr(*child.stderr_read, *channel);
    return channel->recent_lines_snapshot();
  }
};

struct Case {
  std::string_view written;
  std::vector<std::string> logged;
};

const Case kLines[] = {
    {"one\ntwo\n", {"one", "two"}},
    {"crlf\r\n", {"crlf"}},
    {"lone\rcr\n", {"lone\rcr"}},
    {"two crs\r\r\n", {"two crs\r"}},
    {"abc", {"abc"}},               // a final line without LF, as it is
    {"tail\r", {"tail\r"}},         // ... even its CR
    {"\n\nx\n", {"", "", "x"}},     // empty lines are lines
    {"", {}},
    {"ok\n\xFF\xFEnot utf-8\nnever\n", {"ok"}},  // the mirror ends at the bad line
    {"ok\n\xC3", {"ok"}},                        // a final line cut inside a character
    {"\xE2\x82\xAC euro\n", {"\xE2\x82\xAC euro"}},
};

TEST(StderrMirror, MirrorsEachLineUnchangedButForItsLineEnd) {
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    for (const auto& c : kLines) {
      SCOPED_TRACE(testing::Message() << "read limit " << limit << ", written: " << c.written);
      Fixture f;
      EXPECT_EQ(f.mirror(c.written, limit), with_lf(c.logged));
    }
  }
}

TEST(StderrMirror, ALineLongerThanTheReadBufferIsOneLine) {
  Fixture f;
  const std::string long_line(kStderrReadSize + 17, 'x');
  EXPECT_EQ(f.mirror(long_line + "\nnext"), with_lf({long_line, "next"}));
}

TEST(StderrMirror, ALineBeyondTheBoundIsCutWithAMark) {
  Fixture f;
  const std::string long_line(3 * kStderrReadSize + 17, 'x');
  const std::size_t kept = log::kMaxMessageBytes - log::kCutMarkRoom;
  EXPECT_EQ(f.mirror(long_line + "\nnext"),
            with_lf({long_line.substr(0, kept) + " [" + std::to_string(long_line.size() - kept) + " bytes cut]", "next"}));
}

TEST(StderrMirror, OnlyTaggedLinesReachTheLogFile) {
  Fixture f;
  f.mirror("[ipc-out] tagged\nuntagged\n");
  f.channel.reset();  // lets the log's mirror worker write what it queued
  EXPECT_EQ(f.files.content(kLogPath), "2024-01-01T00:00:00.000Z\t[ipc-out] tagged\n");
}

// A core that writes `total` bytes of tagged 1 KiB lines as fast as it is read, then ends.
class FloodPipe final : public os::PipeReadEnd {
 public:
  explicit FloodPipe(std::size_t total) : left_(total) {
    line_ = "[ipc-out] flood ";
    line_.append(1024 - line_.size() - 1, 'f');
    line_ += '\n';
  }
  os::Result<std::size_t> read(std::span<std::byte> buf) override {
    const std::size_t n = std::min(buf.size(), left_);
    for (std::size_t done = 0; done < n;) {
      const std::size_t piece = std::min(n - done, line_.size() - at_);
      std::memcpy(buf.data() + done, line_.data() + at_, piece);
      done += piece;
      at_ = (at_ + piece) % line_.size();
    }
    left_ -= n;
    return n;
  }
  os::Result<std::optional<std::size_t>> read_for(std::span<std::byte> buf, std::chrono::milliseconds) override {
    auto n = read(buf);
    if (!n) return std::unexpected(n.error());
    return *n;
  }

 private:
  std::string line_;
  std::size_t at_ = 0;
  std::size_t left_;
};

// The service's own records outlive a core that floods helper.log with tagged lines: the flood's
// share of the file is limited to a rate (the fake's time stands still: only the first burst
// gets in), and one line says how much was left out.
TEST(StderrMirror, RecordsOutliveACoresFloodOfTaggedLines) {
  Fixture f;
  for (int i = 0; i < 100; ++i) f.file.write("[ipc-out] [w4b] decision record " + std::to_string(i) + " end");
  auto child = f.spawn();
  const auto pid = f.processes.process_id(child.process).value();
  CoreExitWatch watch{f.processes, f.processes.open(pid, os::ProcessAccess::synchronize).value(), f.clock};
  FloodPipe flood(100 * 1024 * 1024);
  mirror_stderr(flood, *f.channel, &watch);
  f.channel.reset();  // lets the log's worker write what it queued

  const std::string folder = os::join_path("/pd", "Velaxis");
  std::string all;
  for (const char* name : {"helper.log.2", "helper.log.1", "helper.log"}) {
    all += f.files.content(os::join_path(folder, name)).value_or("");
  }
  for (int i = 0; i < 100; ++i) {
    EXPECT_NE(all.find("decision record " + std::to_string(i) + " end"), std::string::npos) << i;
  }
  EXPECT_LE(all.size(), 4 * kCoreFileBurstBytes) << "the flood took more of the files than its share";
  EXPECT_NE(all.find(" bytes) of the core's standard error were not written to helper.log: over "), std::string::npos);
}

#ifndef _WIN32
// Only the native build has interrupted reads (EINTR); Windows' pipe reads are not interrupted.
TEST(StderrMirror, AnInterruptedReadIsRetried) {
  Fixture f;
  auto child = f.spawn();
  auto pipe = f.pipe_of(child);
  pipe->write("a\nb");
  pipe->close_write();
  pipe->fail_next_read(os::os_error_from_code(EINTR));
  mirror_stderr(*child.stderr_read, *f.channel);
  EXPECT_EQ(f.channel->recent_lines_snapshot(), with_lf({"a", "b"}));
}
#endif

TEST(StderrMirror, AReadErrorEndsTheLoop) {
  Fixture f;
  auto child = f.spawn();
  auto pipe = f.pipe_of(child);
  pipe->write("a\nb");
  pipe->fail_reads(fakes::general_failure());
  mirror_stderr(*child.stderr_read, *f.channel);
  // The unfinished "b" is dropped: only the end of the data makes a final line.
  EXPECT_EQ(f.channel->recent_lines_snapshot(), with_lf({"a"}));
}

TEST(StartStderrMirror, RunsOneNamedThreadPerChildThatClosesTheReadEndWhenDone) {
  Fixture f;
  auto child = f.spawn();
  auto pipe = f.pipe_of(child);
  start_stderr_mirror(child, f.processes, f.clock, f.mirror_threads, *f.channel);
  EXPECT_EQ(child.stderr_read, nullptr);
  start_stderr_mirror(child, f.processes, f.clock, f.mirror_threads, *f.channel);  // nothing left to take
  EXPECT_EQ(f.mirror_threads.names(), std::vector<std::string>{"core-stderr-mirror"});
  EXPECT_EQ(f.mirror_threads.start_calls(), 1u);
  pipe->write("hello\n");
  pipe->close_write();
  pipe->wait_reader_closed();
  f.mirror_threads.join_all();
  EXPECT_EQ(f.channel->recent_lines_snapshot(), with_lf({"hello"}));
}

// The core has gone, but another process (a child that inherited its stderr, a console host)
// holds the write end, so the data never ends: the mirror reads on for the grace after it has
// seen the exit, then closes the read end. While the core runs, its checks change nothing.
TEST(StartStderrMirror, EndsAGraceAfterTheCoreExitedThoughAnotherProcessHoldsThePipe) {
  Fixture f;
  auto child = f.spawn();
  auto pipe = f.pipe_of(child);
  const auto pid = f.processes.process_id(child.process).value();
  pipe->hold_write_end();
  start_stderr_mirror(child, f.processes, f.clock, f.mirror_threads, *f.channel);
  pipe->wait_for_timed_reads(1);
  pipe->write("before the exit\n");
  pipe->wait_for_timed_reads(2);

  f.clock.advance(kCoreExitCheckPeriod);  // a check: the core runs
  pipe->expire_timed_reads();
  pipe->wait_for_timed_reads(3);
  EXPECT_FALSE(pipe->reader_closed());

  f.processes.exit_process(pid, 0);
  f.clock.advance(kCoreExitCheckPeriod);  // the next check sees the exit
  pipe->expire_timed_reads();
  pipe->wait_for_timed_reads(4);
  pipe->write("within the grace");  // still read, and ended at the close as a final line
  pipe->wait_for_timed_reads(5);
  EXPECT_FALSE(pipe->reader_closed());

  f.clock.advance(kStderrGraceAfterExit);
  pipe->expire_timed_reads();
  pipe->wait_reader_closed();
  f.mirror_threads.join_all();
  EXPECT_EQ(f.channel->recent_lines_snapshot(), with_lf({"before the exit", "within the grace"}));
}

TEST(StartStderrMirror, AThreadThatCannotStartLogsOnceAndClosesTheReadEndAtOnce) {
  Fixture f;
  auto child = f.spawn();
  auto pipe = f.pipe_of(child);
  const auto pid = f.processes.process_id(child.process).value();
  f.mirror_threads.fail_every_start(os::make_os_error(8, "Not enough memory"));
  start_stderr_mirror(child, f.processes, f.clock, f.mirror_threads, *f.channel);
  EXPECT_TRUE(pipe->reader_closed());
  EXPECT_EQ(child.stderr_read, nullptr);
  EXPECT_TRUE(f.processes.is_running(pid));
  EXPECT_EQ(f.channel->recent_lines_snapshot(),
            with_lf({"[ipc-out] [w4b] core stderr mirror thread could not be created; core diagnostics will be "
                     "missing for this launch"}));
}

}  // namespace
}  // namespace velaxis::launcher
