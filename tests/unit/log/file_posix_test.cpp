// helper.log on the real file system (native build): the folder and file names, rotation, and the
// refusal of symbolic links, which Wine cannot create (it follows Unix links transparently).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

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

class LogFilePosixTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velaxis-log-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    folder = root / "Velaxis";
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
  fs::path folder;
  fakes::FakeClock clock;
};

TEST_F(LogFilePosixTest, WritesAndRotatesRealFiles) {
  LogFile log(os::system_files(), clock, root.string());
  log.write("one");
  EXPECT_EQ(test::read_file_bytes(folder / "helper.log"), "2024-01-01T00:00:00.000Z\tone\n");

  test::write_file_bytes(folder / "helper.log", std::string(kRotateAtBytes, 'x'));  // grown, through the same file
  log.write("two");
  EXPECT_EQ(test::read_file_bytes(folder / "helper.log"), "2024-01-01T00:00:00.000Z\ttwo\n");
  EXPECT_EQ(fs::file_size(folder / "helper.log.1"), kRotateAtBytes);
  EXPECT_FALSE(fs::exists(folder / "helper.log.2"));
  EXPECT_FALSE(fs::exists(folder / "helper.log.rotating"));
}

TEST_F(LogFilePosixTest, DoesNotWriteThroughALinkedLogFile) {
  fs::create_directories(folder);
  test::write_file_bytes(root / "target", "precious");
  fs::create_symlink(root / "target", folder / "helper.log");
  LogFile log(os::system_files(), clock, root.string());
  log.write("x");
  EXPECT_EQ(test::read_file_bytes(root / "target"), "precious");
  EXPECT_TRUE(fs::is_symlink(folder / "helper.log"));
}

TEST_F(LogFilePosixTest, DoesNotWriteIntoALinkedFolder) {
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", folder);
  LogFile log(os::system_files(), clock, root.string());
  log.write("x");
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}

}  // namespace
}  // namespace velaxis::log
