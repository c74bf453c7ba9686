// helper.log through the Win32 file adapter, under a private ProgramData folder: the line form on
// disk and a rotation postponed by another process's handle that does not share deletion.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fakes/fake_clock.h"
#include "log/file.h"
#include "log/rotation.h"
#include "os/files.h"
#include "support/file_contents.h"

namespace velaxis::log {
namespace {

namespace fs = std::filesystem;

class LogFileWin32Test : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("velaxis-log-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64()));
    fs::create_directories(root);
    folder = root / "Velaxis";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path root;
  fs::path folder;
  fakes::FakeClock clock;  // the rotation's retry interval is moved on without waiting
};

TEST_F(LogFileWin32Test, CreatesTheFolderAndWritesLfTerminatedLines) {
  {
    LogFile log(os::system_files(), clock, root.string());
    log.write("one");
    log.write("two\tcolumns");
  }
  EXPECT_EQ(test::read_file_bytes(folder / "helper.log"),
            "2024-01-01T00:00:00.000Z\tone\n2024-01-01T00:00:00.000Z\ttwo\tcolumns\n");
}

TEST_F(LogFileWin32Test, HolderWithoutDeleteSharingPostponesRotationWithoutLosingHistory) {
  fs::create_directories(folder);
  const std::string full(kRotateAtBytes, 'c');
  test::write_file_bytes(folder / "helper.log", full);
  test::write_file_bytes(folder / "helper.log.1", "one");
  test::write_file_bytes(folder / "helper.log.2", "two");
  {
    LogFile log(os::system_files(), clock, root.string());
    const std::wstring current = (folder / "helper.log").wstring();
    HANDLE holder = ::CreateFileW(current.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::string expected = full;
    for (int i = 0; i < 3; ++i) {
      log.write("held " + std::to_string(i));
      expected += "2024-01-01T00:00:0" + std::to_string(i) + ".000Z\theld " + std::to_string(i) + "\n";
      clock.advance(kRotationRetryInterval);
    }
    EXPECT_EQ(test::read_file_bytes(folder / "helper.log"), expected);
    EXPECT_EQ(test::read_file_bytes(folder / "helper.log.1"), "one");
    EXPECT_EQ(test::read_file_bytes(folder / "helper.log.2"), "two");
    EXPECT_FALSE(fs::exists(folder / "helper.log.rotating"));

    ::CloseHandle(holder);
    log.write("after");
    EXPECT_EQ(test::read_file_bytes(folder / "helper.log"), "2024-01-01T00:00:03.000Z\tafter\n");
    EXPECT_EQ(test::read_file_bytes(folder / "helper.log.1"), expected);
    EXPECT_EQ(test::read_file_bytes(folder / "helper.log.2"), "one");
    EXPECT_FALSE(fs::exists(folder / "helper.log.rotating"));
  }
}

}  // namespace
}  // namespace velaxis::log
