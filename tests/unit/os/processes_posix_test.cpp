// The native process adapter with the real test core: what the launcher and the slot rely on
// when they run natively under the sanitizers. The cases both adapters share are in
// support/system_processes_cases.cpp.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "os/posix/fd.h"
#include "os/processes.h"
#include "support/started_core.h"

namespace velaxis::os {
namespace {

using test::start_core;

// Linux would say ESRCH; the adapter answers as Windows does.
TEST(PosixProcesses, AnExitedProcessCannotBeTerminated) {
  auto& p = system_processes();
  auto core = start_core("exit:3");
  ASSERT_EQ(p.wait(core.process, kNoTimeLimit).value(), WaitOutcome::exited);
  auto again = p.terminate(core.process, 1);
  ASSERT_FALSE(again);
  EXPECT_TRUE(is_access_denied(again.error())) << again.error().message;
}

// A descriptor without close-on-exec stands for anything the service might leak: the core must
// not hold it, so the pipe breaks when ours is closed.
TEST(PosixProcesses, TheCoreInheritsNothingButItsStderrPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  posix::UniqueFd read_end(fds[0]), write_end(fds[1]);
  auto core = start_core("run");
  write_end.reset();
  pollfd pfd{.fd = read_end.get(), .events = POLLIN, .revents = 0};
  ASSERT_EQ(::poll(&pfd, 1, 0), 1);
  EXPECT_NE(pfd.revents & POLLHUP, 0);
  ASSERT_TRUE(system_processes().terminate(core.process, 1));
}

}  // namespace
}  // namespace velaxis::os
