// The launch with real processes and the real test core, on both builds: natively through
// posix_spawn and the C-runtime split of the command line, under Wine through CreateProcessW
// and the child's own C runtime.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_threads.h"
#include "launcher/held_executable.h"
#include "launcher/spawn.h"
#include "launcher/stderr_mirror.h"
#include "log/channel.h"
#include "os/files.h"
#include "os/processes.h"
#include "support/file_contents.h"
#include "support/scratch_dir.h"
#include "test_core_path.h"

namespace velaxis::launcher {
namespace {

const std::string kCore(test::kTestCorePath);

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::uint32_t run_to_end(os::Processes& processes, const CoreChild& child) {
  EXPECT_EQ(processes.wait(child.process, os::kNoTimeLimit).value(), os::WaitOutcome::exited);
  return processes.try_wait(child.process).value().value();
}

CoreChild spawn(const std::string& arg) {
  auto held = hold_executable(os::system_files(), kCore);
  EXPECT_TRUE(held) << held.error().message;
  auto child = spawn_core(os::system_processes(), *held, arg);
  EXPECT_TRUE(child) << child.error().text;
  return std::move(*child);
}

// The payloads ride behind an argv-file command: the core takes its one argument as commands.
constexpr std::string_view kPayloads[] = {
    "", "a b", "a\tb", "\"", "a\\\"b", "a\\\\\"b", "x y\\", "x y\\\\", "\" \"", "\\\\server\\share\\", "\\",
};

TEST(LaunchRealCore, TheCoreReceivesItsPathTextAndTheArgumentWhole) {
  test::ScratchDir dir;
  auto& processes = os::system_processes();
  int n = 0;
  for (auto payload : kPayloads) {
    SCOPED_TRACE(payload);
    const std::string argv_file = dir.path("argv" + std::to_string(++n));
    const std::string arg = "argv-file:" + argv_file + ";stderr:" + std::string(payload);
    auto child = spawn(arg);
    EXPECT_EQ(run_to_end(processes, child), 0u);
    const auto pid = processes.process_id(child.process).value();
    EXPECT_EQ(lines_of(test::read_file_bytes(argv_file)), (std::vector<std::string>{std::to_string(pid), kCore, arg}));
  }
  // An empty argument arrives as one empty argument: no commands, exit 0 (any other count: 64).
  EXPECT_EQ(run_to_end(processes, spawn("")), 0u);
}

TEST(LaunchRealCore, AFileThatCannotRunGivesTheSystemCode) {
  test::ScratchDir dir;
  const std::string not_a_program = dir.path("core.exe");
  test::write_file_bytes(not_a_program, "plain text, no program");
  auto held = hold_executable(os::system_files(), not_a_program).value();
  auto child = spawn_core(os::system_processes(), held, "run");
  ASSERT_FALSE(child);
  ASSERT_TRUE(child.error().os_code.has_value());
  EXPECT_TRUE(child.error().text.ends_with(" (os error " + std::to_string(*child.error().os_code) + ")"))
      << child.error().text;
}

TEST(LaunchRealCore, StopCoreEndsARunningCore) {
  auto& processes = os::system_processes();
  auto child = spawn("run");
  const auto pid = processes.process_id(child.process).value();
  auto watcher = processes.open(pid, os::ProcessAccess::synchronize | os::ProcessAccess::query_limited).value();
  EXPECT_EQ(processes.try_wait(watcher).value(), std::nullopt);
  stop_core(processes, std::move(child));
  EXPECT_EQ(processes.wait(watcher, std::chrono::milliseconds(0)).value(), os::WaitOutcome::exited);
}

// The log side is the fakes' (file and clock), the core, its pipe and the mirror thread are real.
struct MirrorFixture {
  fakes::FakeFiles files;
  fakes::FakeClock clock;
  log::LogFile file{files, clock, std::string("/pd")};
  fakes::FakeThreads log_threads;
  std::optional<log::LogChannel> channel{std::in_place, file, log_threads};
  fakes::FakeThreads mirror_threads;  // joined first: the mirrors use the channel

  std::vector<std::string> mirrored(const std::string& arg) {
    auto child = spawn(arg);
    start_stderr_mirror(child, os::system_processes(), os::system_clock(), mirror_threads, *channel);
    run_to_end(os::system_processes(), child);
    mirror_threads.join_all();  // the mirror ends at the end of the data, when the core is gone
    return channel->recent_lines_snapshot();
  }
};

TEST(LaunchRealCore, MirrorsTheCoresLinesTaggedOnesAlsoToTheLogFile) {
  MirrorFixture f;
  EXPECT_EQ(f.mirrored("stderr:[ipc-out] tagged;stderr:untagged;stderr-raw:crlf%0D%0Alone%0Dcr%0Afinal"),
            (std::vector<std::string>{"[ipc-out] tagged\n", "untagged\n", "crlf\n", "lone\rcr\n", "final\n"}));
  EXPECT_EQ(f.mirror_threads.names(), std::vector<std::string>{"core-stderr-mirror"});
  f.channel.reset();
  EXPECT_EQ(f.files.content(os::join_path(os::join_path("/pd", "Velaxis"), "helper.log")),
            "2024-01-01T00:00:00.000Z\t[ipc-out] tagged\n");
}

TEST(LaunchRealCore, ALineThatIsNotUtf8EndsTheMirror) {
  MirrorFixture f;
  EXPECT_EQ(f.mirrored("stderr:ok;stderr-raw:%FF%FE%0A;stderr:after"), (std::vector<std::string>{"ok\n"}));
}

// The core starts a child that inherits its stderr and outlives it by far: the mirror ends a
// grace after the core's exit, not when the child lets go of the pipe. The bound is many times
// the grace and far below the child's life: it tells the two apart, it is no speed target.
TEST(LaunchRealCore, TheMirrorEndsSoonAfterTheCoreThoughItsChildHoldsTheStderr) {
  constexpr std::chrono::seconds kChildLives{20};
  MirrorFixture f;
  auto& processes = os::system_processes();
  auto child = spawn("stderr:before;linger-child:" + std::to_string(std::chrono::milliseconds(kChildLives).count()) +
                     ";stderr:after");
  const auto started = std::chrono::steady_clock::now();
  start_stderr_mirror(child, processes, os::system_clock(), f.mirror_threads, *f.channel);
  EXPECT_EQ(run_to_end(processes, child), 0u);
  f.mirror_threads.join_all();
  EXPECT_LT(std::chrono::steady_clock::now() - started, kChildLives / 2);
  EXPECT_EQ(f.channel->recent_lines_snapshot(), (std::vector<std::string>{"before\n", "after\n"}));
}

TEST(LaunchRealCore, WithoutAMirrorThreadTheCoreKeepsRunning) {
  MirrorFixture f;
  auto& processes = os::system_processes();
  auto child = spawn("stderr:early;run");
  f.mirror_threads.fail_every_start(os::make_os_error(8, "Not enough memory"));
  start_stderr_mirror(child, processes, os::system_clock(), f.mirror_threads, *f.channel);
  EXPECT_EQ(child.stderr_read, nullptr);
  EXPECT_EQ(processes.try_wait(child.process).value(), std::nullopt);
  EXPECT_EQ(f.channel->recent_lines_snapshot().size(), 1u);
  stop_core(processes, std::move(child));
}

}  // namespace
}  // namespace velaxis::launcher
