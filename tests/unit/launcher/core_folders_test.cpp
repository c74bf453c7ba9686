// The folder check of a held core, over fake files and a fake security source: which folders it
// reads, in what order, and which one its refusal names.
#include "launcher/core_folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_files.h"
#include "fakes/fake_security_source.h"

namespace velaxis::launcher {
namespace {

using fakes::FakeSecuritySource;

constexpr char kUser[] = "S-1-5-21-1-2-3-1001";

class CoreFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files.set_path_syntax(os::PathSyntax::posix);
    files.add_file("/opt/velaxis/bin/core", "core");
    files.use_security(security);
  }

  std::optional<std::string> refusal() {
    auto held = hold_executable(files, "/opt/velaxis/bin/core");
    EXPECT_TRUE(held) << held.error().message;
    return CoreFolders(security, TrustedAccounts("S-1-5-18", false)).refusal(*held);
  }

  fakes::FakeFiles files;
  FakeSecuritySource security;
};

TEST_F(CoreFoldersTest, EveryFolderFromTheFileUpToTheRootIsRead) {
  EXPECT_EQ(refusal(), std::nullopt);
  EXPECT_EQ(security.reads(), (std::vector<std::string>{"/opt/velaxis/bin", "/opt/velaxis", "/opt", "/"}));
}

TEST_F(CoreFoldersTest, TheFirstFolderThatFailsIsNamedAndNothingAboveItIsRead) {
  security.set("/opt/velaxis", FakeSecuritySource::owned_by(kUser));
  security.set("/opt", FakeSecuritySource::owned_by("S-1-5-32-545"));
  EXPECT_EQ(refusal(), folder_refusal("/opt/velaxis", FolderFault{FolderFault::Kind::foreign_owner, kUser}));
  EXPECT_EQ(security.reads(), (std::vector<std::string>{"/opt/velaxis/bin", "/opt/velaxis"}));
}

// Adding a file counts in the core's own folder (a DLL beside it), not in a folder above.
TEST_F(CoreFoldersTest, AddingFilesCountsOnlyInTheCoresOwnFolder) {
  auto users_add = FakeSecuritySource::system_only();
  users_add.dacl->push_back({os::AccessEntry::Kind::allow, "S-1-5-32-545", os::rights::kAddFile});
  security.set("/opt", users_add);
  EXPECT_EQ(refusal(), std::nullopt);
  security.set("/opt/velaxis/bin", users_add);
  EXPECT_EQ(refusal(),
            folder_refusal("/opt/velaxis/bin", FolderFault{FolderFault::Kind::foreign_writer, "S-1-5-32-545"}));
}

TEST_F(CoreFoldersTest, AFolderThatCannotBeReadRefuses) {
  security.fail("/", fakes::access_denied());
  EXPECT_EQ(refusal(), folder_unreadable_refusal("/", fakes::access_denied().message));
}

TEST_F(CoreFoldersTest, TheFoldersAreThoseOfTheHeldFilesFinalPath) {
  files.set_final_path("/opt/velaxis/bin/core", "/home/u/core");
  // The hold opens the final path again and finds the held file there.
  files.add_file("/home/u/core", "core");
  files.set_identity("/opt/velaxis/bin/core", os::FileIdentity{1, 0, 5});
  files.set_identity("/home/u/core", os::FileIdentity{1, 0, 5});
  security.set("/home/u", FakeSecuritySource::owned_by(kUser));
  EXPECT_EQ(refusal(), folder_refusal("/home/u", FolderFault{FolderFault::Kind::foreign_owner, kUser}));
}

// Below the root every folder is read through the handle the hold keeps on it, never by name:
// here the holds answer as a system-only folder, whatever the names would say.
TEST(CoreFolders, TheFoldersBelowTheRootAreReadThroughTheirHolds) {
  fakes::FakeFiles files;
  files.set_path_syntax(os::PathSyntax::posix);
  files.add_file("/opt/velaxis/bin/core", "core");
  FakeSecuritySource by_name;
  by_name.set("/opt/velaxis", FakeSecuritySource::owned_by(kUser));
  auto held = hold_executable(files, "/opt/velaxis/bin/core");
  ASSERT_TRUE(held);
  EXPECT_EQ(CoreFolders(by_name, TrustedAccounts("S-1-5-18", false)).refusal(*held), std::nullopt);
  EXPECT_EQ(by_name.reads(), std::vector<std::string>{"/"});
}

// A hold without its folders cannot vouch for them: refused.
TEST_F(CoreFoldersTest, AHoldWithoutItsFoldersRefuses) {
  auto file = files.open_read("/opt/velaxis/bin/core", os::Share::read);
  ASSERT_TRUE(file);
  const HeldExecutable bare("/opt/velaxis/bin/core", std::move(*file));
  EXPECT_EQ(CoreFolders(security, TrustedAccounts("S-1-5-18", false)).refusal(bare),
            folder_unreadable_refusal("/opt/velaxis/bin", "the folders held are not those of the file's final path"));
}

TEST_F(CoreFoldersTest, AFinalPathThatCannotBeReadRefuses) {
  auto held = hold_executable(files, "/opt/velaxis/bin/core");
  ASSERT_TRUE(held);
  // The hold read the final path; the check's own reading of it fails.
  files.fail(fakes::FakeFiles::Op::final_path, "/opt/velaxis/bin/core", fakes::access_denied());
  EXPECT_EQ(CoreFolders(security, TrustedAccounts("S-1-5-18", false)).refusal(*held),
            folder_unreadable_refusal("/opt/velaxis/bin/core", fakes::access_denied().message));
  EXPECT_TRUE(security.reads().empty());
}

}  // namespace
}  // namespace velaxis::launcher
