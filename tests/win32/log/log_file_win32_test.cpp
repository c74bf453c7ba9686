// helper.log through the Win32 file adapter, under a private ProgramData folder: the line form on
// disk, a rotation postponed by another process's handle that does not share deletion, the hard
// cap that bounds it meanwhile, and rotation around folders that others made under its names.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_clock.h"
#include "log/file.h"
#include "os/security_source.h"
#include "log/rotation.h"
#include "os/files.h"
#include "support/file_contents.h"
#include "support/scratch_dir.h"

namespace velaxis::log {
namespace {

// Under Wine the files' owner is made up as the prefix's user, which is this process's account.
std::string own_account() { return os::system_security_source().process_account().value_or(""); }

namespace fs = std::filesystem;

class LogFileWin32Test : public testing::Test {
 protected:
  velaxis::test::ScratchDir scratch;
  const fs::path root = scratch.dir();
  const fs::path folder = root / "Velaxis";
  fakes::FakeClock clock;  // the rotation's retry interval is moved on without waiting
};

TEST_F(LogFileWin32Test, CreatesTheFolderAndWritesLfTerminatedLines) {
  {
    LogFile log(os::system_files(), clock, root.string(), own_account());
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
    LogFile log(os::system_files(), clock, root.string(), own_account());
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

// Real folders under the rotation names, as any user who may write in the folder can make them:
// they are left as they are, and the rotation goes on through the names that are left.
TEST_F(LogFileWin32Test, FoldersUnderRotationNamesAreLeftAloneAndRotationGoesOn) {
  struct Case {
    std::vector<const char*> folders;
    const char* first;   // helper.log.1 afterwards: "full", or a file's old contents; null when absent
    const char* second;  // helper.log.2 likewise
  };
  const Case cases[] = {
      {{"helper.log.rotating"}, "full", "one"},
      {{"helper.log.1"}, nullptr, "full"},
      {{"helper.log.2"}, "full", nullptr},
      {{"helper.log.1", "helper.log.2"}, nullptr, nullptr},
  };
  const std::string full(kRotateAtBytes, 'c');
  for (const Case& c : cases) {
    std::string trace = "folders at";
    for (const char* f : c.folders) trace += std::string(" ") + f;
    SCOPED_TRACE(trace);
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto is_folder = [&](const std::string& name) { return std::ranges::count(c.folders, name) > 0; };
    for (const char* f : c.folders) {
      fs::create_directory(folder / f);
      test::write_file_bytes(folder / f / "inner", "theirs");
    }
    test::write_file_bytes(folder / "helper.log", full);
    if (!is_folder("helper.log.1")) test::write_file_bytes(folder / "helper.log.1", "one");
    if (!is_folder("helper.log.2")) test::write_file_bytes(folder / "helper.log.2", "two");
    {
      LogFile log(os::system_files(), clock, root.string(), own_account());
      log.write("new");
    }
    EXPECT_EQ(test::read_file_bytes(folder / "helper.log"), "2024-01-01T00:00:00.000Z\tnew\n");
    for (const auto& [name, expected] : {std::pair{"helper.log.1", c.first}, std::pair{"helper.log.2", c.second}}) {
      if (is_folder(name)) continue;
      if (expected == nullptr) {
        EXPECT_FALSE(fs::exists(folder / name)) << name;
      } else if (expected == std::string("full")) {
        EXPECT_EQ(fs::file_size(folder / name), kRotateAtBytes) << name;
      } else {
        EXPECT_EQ(test::read_file_bytes(folder / name), expected) << name;
      }
    }
    if (!is_folder("helper.log.rotating")) {
      EXPECT_FALSE(fs::exists(folder / "helper.log.rotating"));
    }
    for (const char* f : c.folders) {
      EXPECT_TRUE(fs::is_directory(folder / f)) << f;
      EXPECT_EQ(test::read_file_bytes(folder / f / "inner"), "theirs") << f;
    }
  }
}

// Another process holds helper.log without delete sharing for as long as it likes: the file
// stops at exactly the hard cap, and the rotation happens once the handle is closed.
TEST_F(LogFileWin32Test, HolderWithoutDeleteSharingCannotPushHelperLogPastTheHardCap) {
  fs::create_directories(folder);
  test::write_file_bytes(folder / "helper.log", std::string(kHardCapBytes - 101, 'c'));
  LogFile log(os::system_files(), clock, root.string(), own_account());
  const std::wstring current = (folder / "helper.log").wstring();
  HANDLE holder = ::CreateFileW(current.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const std::string message(49, 'm');  // a 75-byte line; an empty message makes 26 bytes
  for (int i = 0; i < 4; ++i) {
    log.write(message);
    log.write("");
    clock.advance(kRotationRetryInterval);
  }
  EXPECT_EQ(fs::file_size(folder / "helper.log"), kHardCapBytes);
  EXPECT_FALSE(fs::exists(folder / "helper.log.1"));

  ::CloseHandle(holder);
  log.write("after");
  EXPECT_EQ(test::read_file_bytes(folder / "helper.log"), "2024-01-01T00:00:04.000Z\tafter\n");
  EXPECT_EQ(fs::file_size(folder / "helper.log.1"), kHardCapBytes);
}

}  // namespace
}  // namespace velaxis::log
