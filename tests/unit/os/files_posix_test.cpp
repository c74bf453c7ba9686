// The native file adapter against the real file system, in a private temporary directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "os/files.h"
#include "support/scratch_dir.h"

namespace velaxis::os {
namespace {

constexpr Share kAll = Share::read | Share::write | Share::del;

// Each test gets a fresh fixture and with it its own scratch directory, so fixed names such as
// helper.log cannot collide between tests.
class PosixFiles : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return join_path(dir_, name); }
  // Reads through the standard library and not through the adapter, so a fault in the adapter
  // cannot hide itself. A file that cannot be opened gives an empty string.
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void append(AppendableFile& f, std::string_view text) {
    ASSERT_EQ(f.write(std::as_bytes(std::span(text.data(), text.size()))).value(), text.size());
  }

  test::ScratchDir scratch_;
  // Must stay declared after scratch_: members are initialized in declaration order, and this one
  // reads the directory's root.
  const std::string dir_ = scratch_.root();
  Files& files = system_files();
};

TEST_F(PosixFiles, OpenFailuresCarryErrno) {
  EXPECT_EQ(files.open_read(path("missing"), Share::read).error().code, static_cast<std::uint32_t>(ENOENT));
  EXPECT_EQ(files.info(path("missing")).error().code, static_cast<std::uint32_t>(ENOENT));
  EXPECT_EQ(files.remove(path("missing")).error().code, static_cast<std::uint32_t>(ENOENT));
  EXPECT_EQ(files.open_append(path("no/such/dir/helper.log"), kAll).error().code, static_cast<std::uint32_t>(ENOENT));
}

TEST_F(PosixFiles, AppendCreatesAppendsAndFollowsTheFileAcrossRename) {
  auto log = files.open_append(path("helper.log"), kAll).value();
  struct stat st{};
  ASSERT_EQ(::stat(path("helper.log").c_str(), &st), 0);
  // The mask can only be read by setting it, so it is put back at once. The file already exists by
  // now and was created under the real mask: with 022 the mode is 0644, with 077 it is 0600.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
  append(*log, "one\n");
  ASSERT_TRUE(files.rename_replace(path("helper.log"), path("helper.log.1")));
  append(*log, "two\n");
  EXPECT_EQ(log->size().value(), 8u);
  EXPECT_EQ(slurp(path("helper.log.1")), "one\ntwo\n");

  // Opening a file that already has content must add to its end and not truncate it.
  auto again = files.open_append(path("helper.log.1"), kAll).value();
  append(*again, "three\n");
  EXPECT_EQ(slurp(path("helper.log.1")), "one\ntwo\nthree\n");
}

TEST_F(PosixFiles, RenameReplacesAndRemoveDeletes) {
  std::ofstream(path("a")) << "new";
  std::ofstream(path("b")) << "old";
  ASSERT_TRUE(files.rename_replace(path("a"), path("b")));
  EXPECT_EQ(slurp(path("b")), "new");
  EXPECT_FALSE(files.info(path("a")));
  ASSERT_TRUE(files.remove(path("b")));
  EXPECT_FALSE(files.info(path("b")));
}

TEST_F(PosixFiles, SymbolicLinksAreReportedAndNeverAppendedThrough) {
  std::ofstream(path("target")) << "keep";
  ASSERT_EQ(::symlink(path("target").c_str(), path("helper.log").c_str()), 0);
  // info describes the link itself and not the file it points to; otherwise the reparse flag would
  // be lost.
  auto info = files.info(path("helper.log")).value();
  EXPECT_TRUE(info.reparse_point);
  EXPECT_FALSE(info.directory);
  // ELOOP is the errno for opening a symbolic link with O_NOFOLLOW. The target's content is
  // checked as well, because an open that followed the link would write there.
  EXPECT_EQ(files.open_append(path("helper.log"), kAll).error().code, static_cast<std::uint32_t>(ELOOP));
  EXPECT_EQ(slurp(path("target")), "keep");
}

TEST_F(PosixFiles, CreateDirectoriesMakesParentsAndAcceptsExisting) {
  std::string deep = path("ProgramData/Velaxis/sub");
  ASSERT_TRUE(files.create_directories(deep));
  EXPECT_TRUE(files.info(deep).value().directory);
  // Repeating the call on an existing directory succeeds, also with a trailing slash. An existing
  // file under the name is an error, since it is no directory.
  EXPECT_TRUE(files.create_directories(deep + "/"));
  std::ofstream(path("file")) << "x";
  EXPECT_EQ(files.create_directories(path("file")).error().code, static_cast<std::uint32_t>(EEXIST));
  // The walk stops at the first component in the way.
  EXPECT_EQ(files.create_directories(path("file/sub")).error().code, static_cast<std::uint32_t>(EEXIST));
}

TEST_F(PosixFiles, ReadsToTheEnd) {
  // More than one buffer can hold: 100,000 bytes through 8,192 at a time take at least 13 reads,
  // the last full round ending at 98,304.
  std::string data(100'000, 'q');
  std::ofstream(path("core"), std::ios::binary) << data;
  auto f = files.open_read(path("core"), Share::read).value();
  EXPECT_EQ(f->size().value(), data.size());
  std::string got;
  std::byte buf[8192];
  for (;;) {
    auto n = f->read(buf).value();
    if (n == 0) break;
    got.append(reinterpret_cast<const char*>(buf), n);
  }
  EXPECT_EQ(got, data);
}

TEST_F(PosixFiles, IdentityNamesTheFileWhateverPathLedToIt) {
  std::ofstream(path("core"), std::ios::binary) << "abc";
  // Same content and size as core, so an identity derived from either would wrongly match. The
  // hard link is the opposite case: another name for the same file.
  std::ofstream(path("other"), std::ios::binary) << "abc";
  ASSERT_EQ(::link(path("core").c_str(), path("link").c_str()), 0);
  auto core = files.open_read(path("core"), Share::read).value()->identity().value();
  // Each handle here is a temporary that closes at the end of its statement, so the identities
  // compared come from separate opens and must outlive them.
  EXPECT_EQ(files.open_read(path("core"), Share::read).value()->identity().value(), core);
  EXPECT_EQ(files.open_read(path("link"), Share::read).value()->identity().value(), core);
  EXPECT_NE(files.open_read(path("other"), Share::read).value()->identity().value(), core);
}

TEST(JoinPath, OneSeparator) {
  // The separator is added only where the directory does not already end in one.
  EXPECT_EQ(join_path("/a", "b"), "/a/b");
  EXPECT_EQ(join_path("/a/", "b"), "/a/b");
}

}  // namespace
}  // namespace velaxis::os

namespace velaxis::os {
namespace {

// A symbolic link stands in for a junction: no step of a relative walk follows one.
TEST_F(PosixFiles, ADirectoryNeverFollowsALinkAtAnyStep) {
  // The real folder holds a plain file and a link to a file outside it; a second link, swapped,
  // points to the folder itself. That covers a link as a directory step and as the last name.
  std::filesystem::create_directories(path("real/inner"));
  std::ofstream(path("real/inner/lock")) << "gui";
  std::ofstream(path("target")) << "elsewhere";
  std::filesystem::create_directory_symlink(path("real"), path("swapped"));
  std::filesystem::create_symlink(path("target"), path("real/inner/flink"));

  auto root = files.open_directory(dir_);
  ASSERT_TRUE(root);
  EXPECT_TRUE((*root)->info("swapped").value().reparse_point);
  EXPECT_FALSE((*root)->open_directory("swapped"));  // ENOTDIR: O_DIRECTORY with O_NOFOLLOW

  auto real = (*root)->open_directory("real");
  ASSERT_TRUE(real);
  // The folder is held: renaming it and putting a link in its place changes nothing below.
  std::filesystem::rename(path("real"), path("moved"));
  // The new link points to a path that does not exist. Looking up real by name again would fail,
  // so opening inner succeeds only if the walk starts from the held directory.
  std::filesystem::create_directory_symlink(path("elsewhere"), path("real"));
  auto inner = (*real)->open_directory("inner");
  ASSERT_TRUE(inner);
  EXPECT_EQ((*inner)->probe_exclusive("lock").value(), ExclusiveOpen::opened);

  // Reading, probing and removing each refuse the link, so no operation on the last name is a way
  // around the rule.
  EXPECT_FALSE((*inner)->open_read("flink", kAll));
  EXPECT_FALSE((*inner)->probe_exclusive("flink"));
  EXPECT_FALSE((*inner)->remove_file("flink"));
  EXPECT_TRUE(std::filesystem::is_symlink(path("moved/inner/flink"))) << "the link is left alone";
  // A name must be a single step downwards. Going up is refused, and so is moved/inner, although
  // that folder exists and has no link in it.
  EXPECT_FALSE((*inner)->open_read("..", kAll));
  EXPECT_FALSE((*root)->info("moved/inner"));

  auto file = (*inner)->open_read("lock", kAll);
  ASSERT_TRUE(file);
  // The handle was reached through the name real, but its path is reported under moved, where the
  // file is now.
  EXPECT_EQ((*file)->final_path().value(), path("moved/inner/lock"));
  // The file handle is still open here; on POSIX that does not stop the name from being removed.
  ASSERT_TRUE((*inner)->remove_file("lock"));
  EXPECT_FALSE(std::filesystem::exists(path("moved/inner/lock")));
}

}  // namespace
}  // namespace velaxis::os
