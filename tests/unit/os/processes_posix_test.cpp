// The native process adapter with the real test core: what the launcher and the slot rely on
// when they run natively under the sanitizers.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/command_line.h"
#include "os/clock.h"
#include "os/posix/fd.h"
#include "os/processes.h"
#include "service/owner/liveness.h"
#include "test_core_path.h"

namespace velaxis::os {
namespace {

const std::string kCore(test::kTestCorePath);

// A started core that is ended when the test ends, however it ends: a failed assertion must not
// leave a running core holding the test runner's output.
struct Core : CreatedProcess {
  explicit Core(CreatedProcess p) : CreatedProcess(std::move(p)) {}
  Core(Core&&) = default;
  ~Core() {
    if (!process.valid()) return;
    (void)system_processes().terminate(process, 1);
    (void)system_processes().wait(process, kNoTimeLimit);
  }
};

Core start(const std::string& arg) {
  auto created = system_processes().create_with_stderr_pipe(kCore, launcher::core_command_line(kCore, arg));
  EXPECT_TRUE(created) << created.error().message;
  return Core(std::move(*created));
}

TEST(PosixProcesses, IdentityOfACreatedProcessAgreesWithAnOpenedHandle) {
  auto& p = system_processes();
  const auto before = system_clock().filetime_now();
  auto core = start("run");
  const auto after = system_clock().filetime_now();
  const auto pid = p.process_id(core.process).value();
  auto opened = p.open(pid, ProcessAccess::query_limited).value();
  const auto created_at = p.creation_time(core.process).value();
  EXPECT_EQ(p.creation_time(opened).value(), created_at);
  // The wall-clock moment of the start, not a raw tick count or another field: the boot time it
  // is counted from has whole seconds, so it may be off by up to two seconds either way.
  constexpr std::int64_t kSlack = 2 * 10'000'000;
  EXPECT_GE(static_cast<std::int64_t>(created_at), before - kSlack);
  EXPECT_LE(static_cast<std::int64_t>(created_at), after + kSlack);
  EXPECT_EQ(p.image_path(opened).value(), std::filesystem::canonical(kCore).string());
  ASSERT_TRUE(p.terminate(core.process, 1));
}

TEST(PosixProcesses, TerminateWaitAndTheExitTests) {
  auto& p = system_processes();
  auto core = start("run");
  EXPECT_EQ(p.wait(core.process, std::chrono::milliseconds(10)).value(), WaitOutcome::timeout);
  EXPECT_EQ(p.try_wait(core.process).value(), std::nullopt);
  EXPECT_EQ(p.exit_code(core.process).value(), 259u);
  ASSERT_TRUE(p.terminate(core.process, 1));
  EXPECT_EQ(p.wait(core.process, kNoTimeLimit).value(), WaitOutcome::exited);
  EXPECT_EQ(p.try_wait(core.process).value(), std::optional<std::uint32_t>(1));
  EXPECT_EQ(p.exit_code(core.process).value(), 1u);
  // As on Windows, an exited process cannot be terminated: access denied.
  auto again = p.terminate(core.process, 1);
  ASSERT_FALSE(again);
  EXPECT_TRUE(is_access_denied(again.error())) << again.error().message;
}

TEST(PosixProcesses, AnExitCodeOfItsOwn) {
  auto& p = system_processes();
  auto core = start("exit:3");
  EXPECT_EQ(p.wait(core.process, kNoTimeLimit).value(), WaitOutcome::exited);
  EXPECT_EQ(p.exit_code(core.process).value(), 3u);
}

// An exited process stays openable while anyone holds a handle to it (here the test's own),
// with the creation time it had: liveness must still see that it has gone.
TEST(PosixProcesses, LivenessOfARealChildBeforeAndAfterItExits) {
  using owner::ProcessLiveness;
  auto& p = system_processes();
  auto core = start("run");
  const auto pid = p.process_id(core.process).value();
  const auto created_at = p.creation_time(core.process).value();
  EXPECT_EQ(owner::check_liveness(p, pid, created_at), ProcessLiveness::alive);
  EXPECT_EQ(owner::check_liveness(p, pid, created_at + 1), ProcessLiveness::gone);

  // The exit is awaited through a second handle, which leaves the process unreaped natively.
  auto watcher = p.open(pid, ProcessAccess::synchronize | ProcessAccess::query_limited).value();
  ASSERT_TRUE(p.terminate(core.process, 1));
  ASSERT_EQ(p.wait(watcher, kNoTimeLimit).value(), WaitOutcome::exited);
  ASSERT_TRUE(p.open(pid, ProcessAccess::query_limited)) << "the exited process should still be openable";
  EXPECT_EQ(owner::check_liveness(p, pid, created_at), ProcessLiveness::gone);
  EXPECT_EQ(owner::check_liveness(p, pid, created_at + 1), ProcessLiveness::gone);
}

TEST(PosixProcesses, OpenRefusalsAndRights) {
  auto& p = system_processes();
  auto none = p.open(0x7FFFFFF0u, ProcessAccess::query_limited);
  ASSERT_FALSE(none);
  EXPECT_TRUE(is_no_such_process(none.error())) << none.error().message;

  auto core = start("run");
  auto query_only = p.open(p.process_id(core.process).value(), ProcessAccess::query_limited).value();
  auto refused = p.terminate(query_only, 1);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_access_denied(refused.error()));
  ASSERT_TRUE(p.terminate(core.process, 1));
}

// A descriptor without close-on-exec stands for anything the service might leak: the core must
// not hold it, so the pipe breaks when ours is closed.
TEST(PosixProcesses, TheCoreInheritsNothingButItsStderrPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  posix::UniqueFd read_end(fds[0]), write_end(fds[1]);
  auto core = start("run");
  write_end.reset();
  pollfd pfd{.fd = read_end.get(), .events = POLLIN, .revents = 0};
  ASSERT_EQ(::poll(&pfd, 1, 0), 1);
  EXPECT_NE(pfd.revents & POLLHUP, 0);
  ASSERT_TRUE(system_processes().terminate(core.process, 1));
}

}  // namespace
}  // namespace velaxis::os
