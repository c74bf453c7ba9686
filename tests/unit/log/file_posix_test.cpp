// helper.log on the real file system (native build): the folder and file names, rotation, the
// refusal of symbolic links, which Wine cannot create (it follows Unix links transparently), and
// rotation around folders and links that others put under the rotation names.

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
#include "support/scratch_dir.h"

namespace velaxis::log {
namespace {

namespace fs = std::filesystem;

class LogFilePosixTest : public testing::Test {
 protected:
  test::ScratchDir scratch;
  const fs::path root = scratch.dir();
  const fs::path folder = root / "Velaxis";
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

// A folder or a link that someone else made under a rotation name stays as it is, and rotation goes
// on around it through real renames: after several rotations' worth of lines no file of ours holds
// more than 1 MiB and one line.
TEST_F(LogFilePosixTest, ForeignEntriesUnderRotationNamesNeitherStopRotationNorAreTouched) {
  enum class Kind { folder, link };
  struct Case {
    const char* name;
    std::size_t ours;  // files of the log set that remain
  };
  const Case cases[] = {{"helper.log.rotating", 3}, {"helper.log.1", 2}, {"helper.log.2", 2}};
  const std::string message(1000, 'm');
  const std::uint64_t line_size = 24 + 1 + message.size() + 1;
  for (const Kind kind : {Kind::folder, Kind::link}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind == Kind::folder ? "folder " : "link ") + c.name);
      fs::remove_all(root);
      fs::create_directories(folder);
      const fs::path obstacle = folder / c.name;
      if (kind == Kind::folder) {
        fs::create_directory(obstacle);
        test::write_file_bytes(obstacle / "inner", "theirs");
      } else {
        test::write_file_bytes(root / "precious", "precious");
        fs::create_symlink(root / "precious", obstacle);
      }
      {
        LogFile log(os::system_files(), clock, root.string());
        for (std::uint64_t written = 0; written < 7 * kRotateAtBytes / 2; written += line_size) {
          log.write(message);
          ASSERT_LE(fs::file_size(folder / "helper.log"), kRotateAtBytes + line_size);
        }
      }
      std::size_t ours = 0;
      for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path() == obstacle) continue;
        ASSERT_TRUE(e.is_regular_file()) << e.path();
        EXPECT_LE(e.file_size(), kRotateAtBytes + line_size) << e.path();
        ++ours;
      }
      EXPECT_EQ(ours, c.ours);
      if (kind == Kind::folder) {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(obstacle)));
        EXPECT_EQ(test::read_file_bytes(obstacle / "inner"), "theirs");
      } else {
        EXPECT_TRUE(fs::is_symlink(obstacle));
        EXPECT_EQ(test::read_file_bytes(root / "precious"), "precious");
      }
    }
  }
}

// helper.log renamed away while open and a link put at its name: the link is not ours to move, so
// the rotation cannot happen, and the open file stops at the hard cap until the link is gone.
TEST_F(LogFilePosixTest, FileThatCannotBeRotatedStopsAtTheHardCap) {
  LogFile log(os::system_files(), clock, root.string());
  log.write("");
  fs::rename(folder / "helper.log", root / "moved");
  test::write_file_bytes(root / "precious", "precious");
  fs::create_symlink(root / "precious", folder / "helper.log");
  fs::resize_file(root / "moved", kHardCapBytes - 101);  // as if it had grown

  const std::string message(49, 'm');  // a 75-byte line; an empty message makes 26 bytes
  for (int i = 0; i < 4; ++i) {
    log.write(message);
    log.write("");
    clock.advance(kRotationRetryInterval);
  }
  EXPECT_EQ(fs::file_size(root / "moved"), kHardCapBytes);
  EXPECT_EQ(test::read_file_bytes(root / "precious"), "precious");
  EXPECT_TRUE(fs::is_symlink(folder / "helper.log"));

  fs::remove(folder / "helper.log");
  log.write("after");
  EXPECT_EQ(test::read_file_bytes(folder / "helper.log"), "2024-01-01T00:00:04.000Z\tafter\n");
  EXPECT_EQ(fs::file_size(root / "moved"), kHardCapBytes);
}

}  // namespace
}  // namespace velaxis::log
