// The fakes stand in for the OS in every unit test: their own behaviour must match the real
// adapters' where tests lean on it (sharing, reparse points, handles that follow renames).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>

#include "fakes/fake_files.h"

namespace velaxis::fakes {
namespace {

using os::Share;
constexpr Share kAll = Share::read | Share::write | Share::del;

// The 7-byte buffer makes longer content take several reads. An error ends the loop just as the
// end of the file does, so a failed read shows up as short text and not as a failure of its own.
std::string read_all(os::ReadableFile& f) {
  std::string out;
  std::byte buf[7];
  for (;;) {
    auto n = f.read(buf);
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}

// A failed ASSERT returns from this helper alone: the test is marked failed, but its next lines
// still run.
void append(os::AppendableFile& f, std::string_view text) {
  ASSERT_EQ(f.write(std::as_bytes(std::span(text.data(), text.size()))).value(), text.size());
}

TEST(FakeFiles, AppendHandleFollowsTheFileAcrossRenameAndRemove) {
  FakeFiles files;
  files.add_directory("/pd/Velaxis");
  auto log = files.open_append("/pd/Velaxis/helper.log", kAll).value();
  append(*log, "one\n");
  ASSERT_TRUE(files.rename_replace("/pd/Velaxis/helper.log", "/pd/Velaxis/helper.log.1"));
  append(*log, "two\n");
  EXPECT_EQ(files.content("/pd/Velaxis/helper.log.1"), "one\ntwo\n");
  EXPECT_FALSE(files.is_file("/pd/Velaxis/helper.log"));
  // "one\n" and "two\n" are 4 bytes each: both went to the same file, though its name changed
  // between them.
  EXPECT_EQ(log->size().value(), 8u);
  ASSERT_TRUE(files.remove("/pd/Velaxis/helper.log.1"));
  append(*log, "three\n");  // still writable, the name is gone
  EXPECT_EQ(files.file_paths(), std::vector<std::string>{});
}

TEST(FakeFiles, SharingFollowsTheWindowsRules) {
  FakeFiles files;
  files.add_file("/d/a", "x");
  {
    // The holder shares reading and writing but not deletion. Renaming or removing the file needs
    // deletion shared, so both end in 32, the Windows sharing violation.
    auto held = files.hold("/d/a", Share::read | Share::write);
    EXPECT_EQ(files.rename_replace("/d/a", "/d/b").error().code, 32u);
    EXPECT_EQ(files.remove("/d/a").error().code, 32u);
    // /d/c does not exist yet and /d/a is held, so two errors are possible; the missing source is
    // the one that must win.
    EXPECT_EQ(files.rename_replace("/d/c", "/d/a").error(), file_not_found());  // source missing first
    files.add_file("/d/c", "c");
    // A held target answers access denied, whereas a held source answers 32 above. Code that tells
    // the two apart relies on this difference.
    EXPECT_EQ(files.rename_replace("/d/c", "/d/a").error(), access_denied());  // held target
    EXPECT_TRUE(files.open_append("/d/a", kAll));
    EXPECT_EQ(files.open_append("/d/a", Share::write).error().code, 32u);  // would deny the holder's read
  }
  {
    auto locked = files.hold("/d/a", Share::none);
    EXPECT_EQ(files.open_read("/d/a", Share::read).error().code, 32u);
  }
  auto reader = files.open_read("/d/a", Share::read).value();
  EXPECT_EQ(files.remove("/d/a").error().code, 32u);  // reader shares no deletion
  EXPECT_EQ(read_all(*reader), "x");
  // Destroying the handle ends its claim on the file, which is what lets the same removal succeed
  // below.
  reader.reset();
  EXPECT_TRUE(files.remove("/d/a"));
}

TEST(FakeFiles, MissingParentsAndDirectories) {
  FakeFiles files;
  // A missing parent gives path_not_found; once the directory exists, a missing last name gives
  // file_not_found instead.
  EXPECT_EQ(files.open_append("/pd/Velaxis/helper.log", kAll).error(), path_not_found());
  ASSERT_TRUE(files.create_directories("/pd/Velaxis/"));
  EXPECT_TRUE(files.is_directory("/pd") && files.is_directory("/pd/Velaxis"));
  EXPECT_TRUE(files.info("/pd/Velaxis").value().directory);
  EXPECT_EQ(files.info("/pd/Velaxis/helper.log").error(), file_not_found());
  EXPECT_TRUE(files.open_append("/pd/Velaxis/helper.log", kAll));
  EXPECT_EQ(files.create_directories("/pd/Velaxis/helper.log/x").error(), already_exists());
  // Erasing the directory takes the log inside with it, and a later append does not bring the
  // parent back.
  files.erase("/pd/Velaxis");
  EXPECT_FALSE(files.is_file("/pd/Velaxis/helper.log"));
  EXPECT_EQ(files.open_append("/pd/Velaxis/helper.log", kAll).error(), path_not_found());
}

TEST(FakeFiles, ReparsePointsAreReportedAndRefusedForAppend) {
  FakeFiles files;
  // The mark alone makes the path exist: no file was added, yet info succeeds on it.
  files.mark_reparse_point("/pd/Velaxis/helper.log");
  auto info = files.info("/pd/Velaxis/helper.log").value();
  EXPECT_TRUE(info.reparse_point);
  EXPECT_FALSE(info.directory);
  EXPECT_EQ(files.open_append("/pd/Velaxis/helper.log", kAll).error(), reparse_refused());
}

TEST(FakeFiles, ARepointedPathNamesANewFileWhileOpenHandlesKeepTheOld) {
  FakeFiles files;
  files.add_file("/d/core", "old");
  auto before = files.open_read("/d/core", Share::read).value();
  // The hook runs once the next open has already bound its handle, so that handle gets the old
  // file and the open after it gets the new one. This reproduces a file being swapped between two
  // opens of the same path.
  files.after_next_open("/d/core", [&] { files.repoint("/d/core", "new"); });
  auto hooked = files.open_read("/d/core", Share::read).value();  // still the old file
  auto after = files.open_read("/d/core", Share::read).value();
  EXPECT_EQ(hooked->identity().value(), before->identity().value());
  EXPECT_NE(after->identity().value(), before->identity().value());
  std::byte buf[8];
  EXPECT_EQ(before->read(buf).value(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), 3), "old");
  EXPECT_EQ(files.content("/d/core"), "new");
  // The old file's handles no longer stand in the way of the new one.
  EXPECT_EQ(files.probe_exclusive("/d/core").value(), os::ExclusiveOpen::held_elsewhere);
  // Only after was opened on the new file. With it closed the probe succeeds, although before and
  // hooked are still open on the old one.
  after.reset();
  EXPECT_EQ(files.probe_exclusive("/d/core").value(), os::ExclusiveOpen::opened);
  files.set_final_path("/d/core", R"(\\?\UNC\s\share\core)");
  EXPECT_EQ(before->final_path().value(), R"(\\?\UNC\s\share\core)");
}

TEST(FakeFiles, InjectedFailures) {
  FakeFiles files;
  files.add_file("/d/a", "abcdefghij");
  // This failure is tied to the path and stays in force until clear_failures.
  files.fail(FakeFiles::Op::open_read, "/d/a", access_denied());
  EXPECT_EQ(files.open_read("/d/a", Share::read).error(), access_denied());
  files.clear_failures();
  // Counts renames from here and fails the second alone: the first and third go through. The
  // failed call is counted too, hence 3 calls at the end.
  files.fail_nth(FakeFiles::Op::rename, 2, access_denied());
  files.add_file("/d/b", "");
  EXPECT_TRUE(files.rename_replace("/d/b", "/d/c"));
  EXPECT_EQ(files.rename_replace("/d/c", "/d/b").error(), access_denied());
  EXPECT_TRUE(files.rename_replace("/d/c", "/d/b"));
  EXPECT_EQ(files.calls(FakeFiles::Op::rename), 3u);

  // The fault comes after 4 bytes in total. With a 3-byte buffer the reads give 3, then the 1 byte
  // left, and then the error.
  files.fail_reads_after("/d/a", 4, read_fault());
  auto f = files.open_read("/d/a", Share::read).value();
  std::byte buf[3];
  EXPECT_EQ(f->read(buf).value(), 3u);
  EXPECT_EQ(f->read(buf).value(), 1u);
  EXPECT_EQ(f->read(buf).error(), read_fault());

  files.add_file("/d/w", "");
  files.limit_writes("/d/w", 2);
  auto w = files.open_append("/d/w", kAll).value();
  // The explicit length of 5 keeps the literal's terminating null out of the write. The limit
  // applies to each write, so 2 of the 5 bytes are taken; the writes below are 2 bytes long and
  // fit within it.
  EXPECT_EQ(w->write(std::as_bytes(std::span("hello", 5))).value(), 2u);
  EXPECT_EQ(files.content("/d/w"), "he");

  // Three more bytes, whatever the writes: the one that goes past is cut, the next fails once.
  files.fail_writes_after("/d/w", 3, access_denied());
  // "ab" uses 2 of the 3 bytes and "cd" is cut to "c"; "ef" is lost to the error and "gh" goes in
  // whole. After the earlier "he" that makes "heabcgh".
  EXPECT_EQ(w->write(std::as_bytes(std::span("ab", 2))).value(), 2u);
  EXPECT_EQ(w->write(std::as_bytes(std::span("cd", 2))).value(), 1u);
  EXPECT_EQ(w->write(std::as_bytes(std::span("ef", 2))).error(), access_denied());
  EXPECT_EQ(w->write(std::as_bytes(std::span("gh", 2))).value(), 2u);
  EXPECT_EQ(files.content("/d/w"), "heabcgh");
}

TEST(FakeFiles, BlockedReadsWaitForTheGate) {
  FakeFiles files;
  files.add_file("/d/a", "data");
  auto gate = files.block_reads("/d/a");
  std::string got;
  std::thread reader([&] {
    auto f = files.open_read("/d/a", Share::read).value();
    got = read_all(*f);
  });
  // Without this wait the check below could pass merely because the thread had not started.
  gate->wait_for_arrivals(1);
  // Looking at got without a lock works because the reader assigns it only after read_all returns,
  // which the closed gate prevents. From open() on, the join has to come before the next look.
  EXPECT_EQ(got, "");  // still blocked: the reader has not returned from its first read
  gate->open();
  reader.join();
  EXPECT_EQ(got, "data");
}

}  // namespace
}  // namespace velaxis::fakes
