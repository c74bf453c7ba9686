// The Win32 file adapter against Wine's file system. Reparse points cannot be made under Wine
// (CreateSymbolicLinkW creates nothing, FSCTL_SET_REPARSE_POINT fails), so their refusal is
// covered by the fake file layer's tests; everything else here is real.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "os/files.h"
#include "os/win32/handle.h"
#include "support/scratch_dir.h"

namespace velaxis::os {
namespace {

using win32::UniqueHandle;

bool running_under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

constexpr Share kAll = Share::read | Share::write | Share::del;

class Win32Files : public ::testing::Test {
 protected:
  void write_file(const std::string& name, std::string_view text) {
    UniqueHandle h(::CreateFileW(dir.wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(h);
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
  }
  std::string read_file(const std::string& name) {
    auto f = files.open_read(dir.path(name), Share::read | Share::write | Share::del);
    if (!f) return "<" + f.error().message + ">";
    std::string out;
    std::byte buf[4096];
    for (;;) {
      auto n = (*f)->read(buf);
      if (!n || *n == 0) return out;
      out.append(reinterpret_cast<const char*>(buf), *n);
    }
  }
  static void append(AppendableFile& f, std::string_view text) {
    ASSERT_EQ(f.write(std::as_bytes(std::span(text.data(), text.size()))).value(), text.size());
  }
  // Another party's handle that shares nothing.
  UniqueHandle hold_exclusively(const std::string& name) {
    return UniqueHandle(
        ::CreateFileW(dir.wide(name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  }

  test::ScratchDir dir;
  Files& files = system_files();
};

TEST_F(Win32Files, IdentityNamesTheFileWhateverPathLedToIt) {
  write_file("core.exe", "abc");
  write_file("other.exe", "abc");
  ASSERT_TRUE(::CreateHardLinkW(dir.wide("link.exe").c_str(), dir.wide("core.exe").c_str(), nullptr));
  auto core = files.open_read(dir.path("core.exe"), Share::read).value()->identity().value();
  EXPECT_EQ(files.open_read(dir.path("core.exe"), Share::read).value()->identity().value(), core);
  EXPECT_EQ(files.open_read(dir.path("link.exe"), Share::read).value()->identity().value(), core);
  EXPECT_NE(files.open_read(dir.path("other.exe"), Share::read).value()->identity().value(), core);
}

TEST_F(Win32Files, MissingFilesAndFoldersGiveTheSystemCodes) {
  EXPECT_EQ(files.open_read(dir.path("missing.exe"), Share::read).error().code, 2u);
  EXPECT_EQ(files.info(dir.path("missing.exe")).error().code, 2u);
  EXPECT_EQ(files.remove(dir.path("missing.exe")).error().code, 2u);
  EXPECT_EQ(files.open_append(dir.path("no\\such\\helper.log"), kAll).error().code, 3u);
  auto e = files.open_read(dir.path("missing.exe"), Share::read).error();
  EXPECT_TRUE(e.message.ends_with(" (os error 2)")) << e.message;
}

TEST_F(Win32Files, AFileHeldWithoutSharingIsASharingViolation) {
  write_file("core.exe", "abc");
  write_file("other", "x");
  auto held = hold_exclusively("core.exe");
  ASSERT_TRUE(held);
  EXPECT_EQ(files.open_read(dir.path("core.exe"), Share::read).error().code, 32u);
  EXPECT_EQ(files.open_append(dir.path("core.exe"), kAll).error().code, 32u);
  EXPECT_EQ(files.remove(dir.path("core.exe")).error().code, 32u);
  EXPECT_EQ(files.rename_replace(dir.path("core.exe"), dir.path("moved")).error().code, 32u);
  // Replacing an open target is refused as access denied, not as a sharing violation (NTFS
  // answers the same).
  EXPECT_EQ(files.rename_replace(dir.path("other"), dir.path("core.exe")).error().code, 5u);
  held.reset();
  EXPECT_EQ(read_file("core.exe"), "abc");
}

TEST_F(Win32Files, ReadSharingOnlyKeepsWritersOut) {
  write_file("core.exe", "abc");
  auto reader = files.open_read(dir.path("core.exe"), Share::read).value();
  UniqueHandle writer(::CreateFileW(dir.wide("core.exe").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(writer);
  EXPECT_EQ(::GetLastError(), 32u);
  EXPECT_EQ(files.rename_replace(dir.path("core.exe"), dir.path("moved")).error().code, 32u);
}

TEST_F(Win32Files, AppendHandleWithDeleteSharingSurvivesRenameReplace) {
  write_file("helper.log.1", "old\n");
  auto log = files.open_append(dir.path("helper.log"), kAll).value();
  append(*log, "one\n");
  ASSERT_TRUE(files.rename_replace(dir.path("helper.log"), dir.path("helper.log.1")));
  append(*log, "two\n");
  EXPECT_EQ(log->size().value(), 8u);
  log.reset();
  EXPECT_EQ(read_file("helper.log.1"), "one\ntwo\n");
  EXPECT_EQ(files.info(dir.path("helper.log")).error().code, 2u);
}

TEST_F(Win32Files, AppendHandleWithoutDeleteSharingBlocksRename) {
  auto log = files.open_append(dir.path("helper.log"), Share::read | Share::write).value();
  EXPECT_EQ(files.rename_replace(dir.path("helper.log"), dir.path("helper.log.1")).error().code, 32u);
}

TEST_F(Win32Files, AppendAlwaysWritesAtTheEnd) {
  write_file("helper.log", "first\n");
  auto a = files.open_append(dir.path("helper.log"), kAll).value();
  auto b = files.open_append(dir.path("helper.log"), kAll).value();
  append(*a, "a\n");
  append(*b, "b\n");
  append(*a, "c\n");
  EXPECT_EQ(read_file("helper.log"), "first\na\nb\nc\n");
}

TEST_F(Win32Files, InfoAndCreateDirectories) {
  std::string deep = dir.path("ProgramData\\Velaxis\\sub");
  ASSERT_TRUE(files.create_directories(deep));
  EXPECT_TRUE(files.info(deep).value().directory);
  EXPECT_FALSE(files.info(deep).value().reparse_point);
  EXPECT_TRUE(files.create_directories(deep + "\\"));  // existing: success
  EXPECT_TRUE(files.create_directories(dir.path("a/b")));  // either separator
  EXPECT_TRUE(files.info(dir.path("a\\b")).value().directory);
  write_file("file", "x");
  EXPECT_FALSE(files.info(dir.path("file")).value().directory);
  EXPECT_EQ(files.create_directories(dir.path("file")).error().code, 183u);
  EXPECT_FALSE(files.create_directories(dir.path("file\\sub")));
  EXPECT_FALSE(files.open_append(deep, kAll));  // a directory is no log file
}

TEST_F(Win32Files, RemoveDeletes) {
  write_file("x", "1");
  ASSERT_TRUE(files.remove(dir.path("x")));
  EXPECT_EQ(files.info(dir.path("x")).error().code, 2u);
}

// A pipe reached by an open of a request's path (the path check would refuse this name; the
// adapter's own checks are what is shown): the server learns who opened it at identification
// level at most, and the handle is refused as no disk file.
TEST(Win32OpenReadLocal, APipeGetsNoUsableTokenAndIsRefused) {
  const std::wstring name = L"\\\\.\\pipe\\velaxis-open-read-local-" + std::to_wstring(::GetCurrentProcessId());
  UniqueHandle server(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                         nullptr));
  ASSERT_TRUE(server);
  auto opened = system_files().open_read_local(R"(\\.\pipe\velaxis-open-read-local-)" +
                                                   std::to_string(::GetCurrentProcessId()),
                                               Share::read);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), not_local_disk_file());
}

TEST_F(Win32Files, OpenReadLocalReadsADiskFile) {
  write_file("core.bin", "abc");
  auto opened = files.open_read_local(dir.path("core.bin"), Share::read);
  ASSERT_TRUE(opened) << opened.error().message;
  std::byte buf[8];
  EXPECT_EQ((*opened)->read(buf).value(), 3u);
}

TEST_F(Win32Files, AHeldFolderCannotBeRenamedOrDeleted) {
  ASSERT_TRUE(files.create_directories(dir.path("sub")));
  {
    auto held = files.hold_folder(dir.path("sub"));
    ASSERT_TRUE(held) << held.error().message;
    if (running_under_wine() && ::MoveFileExW(dir.wide("sub").c_str(), dir.wide("moved").c_str(), 0)) {
      // Wine renames a folder whatever handles are open on it (NTFS refuses the delete access
      // a rename needs): there the hold relies on the check that the final path still leads
      // to the held file, made once the folders are held.
      GTEST_SKIP() << "Wine does not honour sharing on folders";
    }
    EXPECT_FALSE(::MoveFileExW(dir.wide("sub").c_str(), dir.wide("moved").c_str(), 0));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(::RemoveDirectoryW(dir.wide("sub").c_str()));
    // Files inside may still be made.
    write_file("sub\\x.txt", "x");
  }
  EXPECT_TRUE(::MoveFileExW(dir.wide("sub").c_str(), dir.wide("moved").c_str(), 0));
}

TEST_F(Win32Files, HoldFolderRefusesAFile) {
  write_file("plain.txt", "x");
  EXPECT_EQ(files.hold_folder(dir.path("plain.txt")).error().code, static_cast<std::uint32_t>(ERROR_DIRECTORY));
}

TEST(Win32JoinPath, Backslash) {
  EXPECT_EQ(join_path("C:\\ProgramData", "Velaxis"), "C:\\ProgramData\\Velaxis");
  EXPECT_EQ(join_path("C:\\", "x"), "C:\\x");
}

}  // namespace
}  // namespace velaxis::os

namespace velaxis::os {
namespace {

// Opens relative to a held folder (NtCreateFile with a RootDirectory). Reparse points cannot be
// made under Wine; their refusal at every step is covered through the fake file layer.
TEST_F(Win32Files, ADirectoryOpensItsEntriesRelativeToItself) {
  ASSERT_TRUE(::CreateDirectoryW(dir.wide("sub").c_str(), nullptr));
  write_file("sub\\lock", "gui");
  auto root = files.open_directory(dir.path(""));
  ASSERT_TRUE(root) << root.error().message;
  auto sub = (*root)->open_directory("sub");
  ASSERT_TRUE(sub) << sub.error().message;

  auto info = (*sub)->info("lock");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_FALSE(info->directory);
  EXPECT_FALSE(info->reparse_point);
  EXPECT_TRUE((*root)->info("sub").value().directory);
  EXPECT_FALSE((*sub)->info("missing"));

  EXPECT_EQ((*sub)->probe_exclusive("lock").value(), ExclusiveOpen::opened);
  {
    UniqueHandle held = hold_exclusively("sub\\lock");
    ASSERT_TRUE(held);
    EXPECT_EQ((*sub)->probe_exclusive("lock").value(), ExclusiveOpen::held_elsewhere);
  }
  EXPECT_FALSE((*sub)->probe_exclusive("missing")) << "never creates the file";
  EXPECT_EQ(::GetFileAttributesW(dir.wide("sub\\missing").c_str()), INVALID_FILE_ATTRIBUTES);

  auto file = (*sub)->open_read("lock", kAll);
  ASSERT_TRUE(file) << file.error().message;
  std::byte buf[16];
  EXPECT_EQ((*file)->read(buf).value(), 3u);
  file->reset();
  EXPECT_FALSE((*root)->open_read("sub", kAll)) << "a folder is not a file";
  EXPECT_FALSE((*sub)->open_directory("lock")) << "a file is not a folder";

  // One component only: nothing climbs out of the held folder.
  for (const char* name : {"", ".", "..", "sub\\lock", "sub/lock", "..\\sub"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE((*root)->info(name));
    EXPECT_FALSE((*root)->open_read(name, kAll));
  }

  EXPECT_FALSE((*root)->remove_file("sub")) << "a folder is not removed";
  ASSERT_TRUE((*sub)->remove_file("lock")) << "deleted through the checked handle";
  EXPECT_EQ(::GetFileAttributesW(dir.wide("sub\\lock").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE((*sub)->remove_file("lock"));
}

}  // namespace
}  // namespace velaxis::os
