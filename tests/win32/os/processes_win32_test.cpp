// The Win32 process adapter and the held executable against Wine's processes and files, with
// the real test core.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/command_line.h"
#include "launcher/held_executable.h"
#include "launcher/spawn.h"
#include "os/files.h"
#include "os/processes.h"
#include "service/owner/liveness.h"
#include "os/utf8.h"
#include "os/win32/handle.h"
#include "temp_dir.h"
#include "test_core_path.h"

namespace velaxis::os {
namespace {

using win32::UniqueHandle;
const std::string kCore(test::kTestCorePath);
constexpr auto kAll = ProcessAccess::synchronize | ProcessAccess::query_limited | ProcessAccess::terminate;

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

Core start(const std::string& arg, const std::string& exe = kCore) {
  auto created = system_processes().create_with_stderr_pipe(exe, launcher::core_command_line(exe, arg));
  EXPECT_TRUE(created) << created.error().message;
  return Core(std::move(*created));
}

TEST(Win32Processes, IdentityOfACreatedProcessAgreesWithAnOpenedHandle) {
  auto& p = system_processes();
  auto core = start("run");
  const auto pid = p.process_id(core.process).value();
  auto opened = p.open(pid, ProcessAccess::query_limited).value();
  EXPECT_EQ(p.creation_time(opened).value(), p.creation_time(core.process).value());
  const auto image = p.image_path(opened).value();
  EXPECT_EQ(::CompareStringOrdinal(utf8_to_wide(image)->c_str(), -1, utf8_to_wide(kCore)->c_str(), -1, TRUE),
            CSTR_EQUAL)
      << image;
  ASSERT_TRUE(p.terminate(core.process, 1));
}

TEST(Win32Processes, TerminateWaitAndTheExitTests) {
  auto& p = system_processes();
  auto core = start("run");
  EXPECT_EQ(p.wait(core.process, std::chrono::milliseconds(10)).value(), WaitOutcome::timeout);
  EXPECT_EQ(p.try_wait(core.process).value(), std::nullopt);
  EXPECT_EQ(p.exit_code(core.process).value(), 259u);  // STILL_ACTIVE
  ASSERT_TRUE(p.terminate(core.process, 1));
  EXPECT_EQ(p.wait(core.process, kNoTimeLimit).value(), WaitOutcome::exited);
  EXPECT_EQ(p.try_wait(core.process).value(), std::optional<std::uint32_t>(1));
  EXPECT_EQ(p.exit_code(core.process).value(), 1u);
}

// An exited process stays openable while anyone holds a handle to it (here the test's own),
// with the creation time it had: liveness must still see that it has gone.
TEST(Win32Processes, LivenessOfARealChildBeforeAndAfterItExits) {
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

TEST(Win32Processes, OpenRefusalsAreTheSystemsCodes) {
  auto& p = system_processes();
  // Pids are multiples of 4: this one never names a process.
  auto none = p.open(0xFFFFFFF1u, ProcessAccess::query_limited);
  ASSERT_FALSE(none);
  EXPECT_TRUE(is_no_such_process(none.error())) << none.error().message;

  auto core = start("run");
  auto query_only = p.open(p.process_id(core.process).value(), ProcessAccess::query_limited).value();
  auto refused = p.terminate(query_only, 1);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_access_denied(refused.error())) << refused.error().message;
  ASSERT_TRUE(p.terminate(core.process, 1));
}

TEST(Win32Processes, TheStderrPipeEndsWhenTheCoreExits) {
  auto core = start("stderr-raw:abc;exit:3");
  std::string got;
  std::byte buf[64];
  for (;;) {
    auto n = core.stderr_read->read(buf);
    ASSERT_TRUE(n) << n.error().message;
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buf), *n);
  }
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(system_processes().wait(core.process, kNoTimeLimit).value(), WaitOutcome::exited);
  EXPECT_EQ(system_processes().exit_code(core.process).value(), 3u);
}

// The service's sockets are inheritable; a core that inherited them would keep the service's port
// after the service stopped. An inheritable pipe stands for them: if the core held a copy of its
// write end, the pipe would not break when ours is closed.
TEST(Win32Processes, TheCoreInheritsNothingButItsStderrPipe) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(::CreatePipe(&r, &w, &inherit, 0));
  UniqueHandle read_end(r), write_end(w);
  auto core = start("run");
  write_end.reset();
  DWORD available = 0;
  EXPECT_FALSE(::PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  ASSERT_TRUE(system_processes().terminate(core.process, 1));
}

TEST(Win32Processes, ACommandLineWithANulIsRefusedBeforeTheCall) {
  auto created = system_processes().create_with_stderr_pipe(kCore, std::string("\"x\" a\0b", 7));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
}

std::vector<std::string> shell_split(const std::string& line) {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(utf8_to_wide(line)->c_str(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(wide_to_utf8(argv[i]).value());
  ::LocalFree(argv);
  return out;
}

TEST(Win32CommandLine, CommandLineToArgvWGivesBackThePathAndTheArgument) {
  const std::string path = R"(C:\Program Files\Velaxis\core.exe)";
  for (std::string arg : {"", "a", "a b", "a\tb", "  ", "\"", "a\\\"b", "a\\\\\"b", "ab\\", "a b\\", "a b\\\\",
                          "\" \"", "\\\\server\\share\\x y\\"}) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(shell_split(launcher::core_command_line(path, arg)), (std::vector<std::string>{path, arg}));
  }
}

// The file that was verified is the file that runs: held, it can be neither written, deleted
// nor renamed until the hold ends, and the core starts from it meanwhile.
class HeldExecutableWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(::CopyFileW(utf8_to_wide(kCore)->c_str(), dir.wide("core.exe").c_str(), FALSE));
  }
  test::TempDir dir;
};

TEST_F(HeldExecutableWin32, WhileHeldWritesDeletesAndRenamesFailAndTheCoreStarts) {
  const std::string exe = dir.path("core.exe");
  {
    auto held = launcher::hold_executable(system_files(), exe);
    ASSERT_TRUE(held) << held.error().message;
    const auto final_path = held->file().final_path().value();
    EXPECT_TRUE(final_path.starts_with("\\\\?\\")) << final_path;
    EXPECT_TRUE(final_path.ends_with("\\core.exe")) << final_path;

    UniqueHandle writer(::CreateFileW(dir.wide("core.exe").c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    EXPECT_FALSE(writer);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(::DeleteFileW(dir.wide("core.exe").c_str()));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(::MoveFileExW(dir.wide("core.exe").c_str(), dir.wide("moved.exe").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    auto child = launcher::spawn_core(system_processes(), *held, "exit:5");
    ASSERT_TRUE(child) << child.error().text;
    EXPECT_EQ(system_processes().wait(child->process, kNoTimeLimit).value(), WaitOutcome::exited);
    EXPECT_EQ(system_processes().exit_code(child->process).value(), 5u);
  }
  EXPECT_TRUE(::DeleteFileW(dir.wide("core.exe").c_str()));
}

TEST_F(HeldExecutableWin32, AFileOpenForWritingElsewhereIsRefused) {
  UniqueHandle writer(::CreateFileW(dir.wide("core.exe").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writer);
  auto held = launcher::hold_executable(system_files(), dir.path("core.exe"));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
}

TEST_F(HeldExecutableWin32, APathWithANulIsRefusedBeforeTheCall) {
  auto held = launcher::hold_executable(system_files(), dir.path("core.exe") + std::string(1, '\0') + "x");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code, static_cast<std::uint32_t>(ERROR_INVALID_NAME));
}

}  // namespace
}  // namespace velaxis::os
