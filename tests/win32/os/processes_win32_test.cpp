// The Win32 process adapter and the held executable against Wine's processes and files, with
// the real test core. The cases both process adapters share are in
// support/system_processes_cases.cpp.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/command_line.h"
#include "launcher/held_executable.h"
#include "launcher/spawn.h"
#include "os/files.h"
#include "os/processes.h"
#include "os/utf8.h"
#include "os/win32/handle.h"
#include "support/started_core.h"
#include "support/scratch_dir.h"

namespace velaxis::os {
namespace {

using test::kCore;
using test::start_core;
using win32::UniqueHandle;

TEST(Win32Processes, TheStderrPipeEndsWhenTheCoreExits) {
  auto core = start_core("stderr-raw:abc;exit:3");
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
  auto core = start_core("run");
  write_end.reset();
  DWORD available = 0;
  EXPECT_FALSE(::PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  ASSERT_TRUE(system_processes().terminate(core.process, 1));
}

bool running_under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The core is created with the image-load policies: system DLLs before the application's folder,
// no images from a network share or with a low label. Wine 8 accepts the attribute and starts the
// process but keeps no such policy: GetProcessMitigationPolicy succeeds and reports no flags,
// so there the test can only see that the attribute does not stop the start.
TEST(Win32Processes, TheCoreRunsUnderTheImageLoadPolicies) {
  auto core = start_core("run");
  const auto pid = system_processes().process_id(core.process).value();
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
  ASSERT_TRUE(process) << ::GetLastError();
  PROCESS_MITIGATION_IMAGE_LOAD_POLICY policy{};
  ASSERT_TRUE(::GetProcessMitigationPolicy(process.get(), ProcessImageLoadPolicy, &policy, sizeof policy))
      << ::GetLastError();
  if (running_under_wine()) {
    EXPECT_EQ(policy.Flags, 0u) << "Wine now keeps image-load policies: check all three here";
  } else {
    EXPECT_TRUE(policy.PreferSystem32Images);
    EXPECT_TRUE(policy.NoRemoteImages);
    EXPECT_TRUE(policy.NoLowMandatoryLabelImages);
  }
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
  test::ScratchDir dir;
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

// Wine answers GetFinalPathNameByHandleW for a path longer than MAX_PATH with ERROR_MORE_DATA
// whatever the buffer; the adapter then builds the final path from the file's name on its
// volume, and the core at a long path is held. (Wine's CreateProcessW then fails with 2 for such
// an image path, so the start itself is not shown here.)
TEST_F(HeldExecutableWin32, TheCoreAtAPathOfMoreThan300CharactersIsHeld) {
  std::string relative;
  for (int i = 0; i < 6; ++i) relative += (i ? "\\" : "") + std::string(48, static_cast<char>('a' + i));
  ASSERT_TRUE(system_files().create_directories(dir.path(relative)));
  const std::string exe = dir.path(relative + "\\core.exe");
  ASSERT_GT(exe.size(), 328u);
  ASSERT_TRUE(::CopyFileW(utf8_to_wide(kCore)->c_str(), utf8_to_wide(exe)->c_str(), FALSE));
  auto held = launcher::hold_executable(system_files(), exe);
  ASSERT_TRUE(held) << held.error().message;
  const auto final_path = held->file().final_path().value();
  EXPECT_TRUE(final_path.starts_with(R"(\\?\)")) << final_path;
  EXPECT_TRUE(final_path.ends_with(relative + "\\core.exe")) << final_path;
  // One folder held per separator after "\\?\X:\".
  EXPECT_EQ(held->folders().size(), static_cast<std::size_t>(std::count(final_path.begin(), final_path.end(), '\\') - 4));
}

TEST_F(HeldExecutableWin32, APathWithANulIsRefusedBeforeTheCall) {
  auto held = launcher::hold_executable(system_files(), dir.path("core.exe") + std::string(1, '\0') + "x");
  ASSERT_FALSE(held);
  // The path check refuses it before anything opens it.
  EXPECT_EQ(held.error().code, static_cast<std::uint32_t>(ERROR_BAD_PATHNAME));
}

}  // namespace
}  // namespace velaxis::os
