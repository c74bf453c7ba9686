// The process-ending path of an unreportable failure, in a real child process: TerminateProcess
// on itself with exit code 1, after the bounded write of its reason to helper.log, and also when
// that write never finishes.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "os/utf8.h"
#include "support/file_contents.h"
#include "support/scratch_dir.h"
#include "support/wine_path.h"

namespace {

namespace fs = std::filesystem;

// The child as Wine names it.
std::wstring child_exe() { return velaxis::os::utf8_to_wide(velaxis::test::wine_path(VELAXIS_END_PROCESS_CHILD)).value(); }

struct Ended {
  bool ended = false;
  DWORD code = 0;
};

class EndProcessChild : public ::testing::Test {
 protected:
  // Runs the child with ProgramData set to `root` (it inherits this process's environment).
  Ended run(const std::wstring& mode) {
    const DWORD needed = ::GetEnvironmentVariableW(L"ProgramData", nullptr, 0);
    std::optional<std::wstring> saved;
    if (needed != 0) {
      saved.emplace(needed, L'\0');
      saved->resize(::GetEnvironmentVariableW(L"ProgramData", saved->data(), needed));
    }
    ::SetEnvironmentVariableW(L"ProgramData", root.wstring().c_str());
    std::wstring command = L"\"" + child_exe() + L"\" " + mode;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const BOOL created = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    const DWORD create_error = ::GetLastError();
    ::SetEnvironmentVariableW(L"ProgramData", saved ? saved->c_str() : nullptr);
    EXPECT_TRUE(created) << create_error;
    if (!created) return {};
    Ended result;
    if (::WaitForSingleObject(info.hProcess, 20000) == WAIT_OBJECT_0) {
      result.ended = true;
      ::GetExitCodeProcess(info.hProcess, &result.code);
    } else {
      ::TerminateProcess(info.hProcess, 99);
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return result;
  }

  std::string helper_log() const { return velaxis::test::read_file_bytes(root / "Velaxis" / "helper.log"); }

  velaxis::test::ScratchDir scratch;
  const fs::path root = scratch.dir();
};

constexpr std::string_view kLine =
    "\t[scm] unreportable failure, terminating to release the EXE: report Stopped failed: staged by the test\n";

TEST_F(EndProcessChild, WritesTheReasonThenEndsWithExitCodeOne) {
  const Ended ended = run(L"write");
  ASSERT_TRUE(ended.ended);
  EXPECT_EQ(ended.code, 1u);
  const std::string log = helper_log();
  EXPECT_TRUE(log.ends_with(kLine)) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;  // that one line and nothing else
}

TEST_F(EndProcessChild, AWriteThatNeverReturnsDoesNotKeepTheProcessAlive) {
  const Ended ended = run(L"stuck");
  ASSERT_TRUE(ended.ended);
  EXPECT_EQ(ended.code, 1u);
  EXPECT_EQ(helper_log(), "");
}

}  // namespace
