// The Win32 security source against the file system. Wine 8 keeps no owner or list for a file: it
// makes both up from the Unix mode bits on every read (owner: the prefix's user for the Unix
// user running Wine, the anonymous account for any other; entries: SYSTEM and the owner in full,
// Everyone with the others' bits), and turns a list that is set into mode bits. So under Wine a
// folder can be made writable by Everyone, but not writable by Users only, nor owned by another
// account: those lists are shown with the fake in the rule's tests.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/core_folders.h"
#include "launcher/held_executable.h"
#include "os/files.h"
#include "os/security_source.h"
#include "os/utf8.h"
#include "folder_dacl.h"
#include "support/started_core.h"
#include "support/scratch_dir.h"

namespace velaxis::os {
namespace {

bool running_under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

void set_dacl(const std::wstring& folder, const wchar_t* sddl) {
  ASSERT_EQ(test::set_folder_dacl(folder, sddl), static_cast<DWORD>(ERROR_SUCCESS));
}

bool grants(const FolderSecurity& security, const std::string& sid, std::uint32_t bits) {
  for (const auto& entry : *security.dacl) {
    if (entry.kind == AccessEntry::Kind::allow && !entry.inherit_only && entry.sid == sid && (entry.mask & bits) == bits) {
      return true;
    }
  }
  return false;
}

TEST(Win32SecuritySource, TheProcessAccountIsTheTokensUser) {
  const auto account = system_security_source().process_account();
  ASSERT_TRUE(account) << account.error().message;
  EXPECT_TRUE(account->starts_with("S-1-5-")) << *account;
  // Wine runs everything as the prefix's one user.
  if (running_under_wine()) EXPECT_EQ(*account, "S-1-5-21-0-0-0-1000");
}

TEST(Win32SecuritySource, AFolderOfOursHasAnOwnerAndAList) {
  test::ScratchDir temp;
  ASSERT_TRUE(::CreateDirectoryW(temp.wide("f").c_str(), nullptr));
  const auto security = system_security_source().folder_security(temp.path("f"));
  ASSERT_TRUE(security) << security.error().message;
  EXPECT_FALSE(security->owner.empty());
  ASSERT_TRUE(security->dacl.has_value());
  if (running_under_wine()) {
    EXPECT_EQ(security->owner, system_security_source().process_account().value());
    EXPECT_TRUE(grants(*security, "S-1-5-18", rights::kFileAllAccess));
  }
}

// The list Windows keeps, entry by entry; under Wine only Everyone's writing survives the trip
// through the mode bits.
TEST(Win32SecuritySource, TheEntriesAreReadAsTheyAreKept) {
  test::ScratchDir temp;
  ASSERT_TRUE(::CreateDirectoryW(temp.wide("f").c_str(), nullptr));
  set_dacl(temp.wide("f"), L"D:P(A;OICI;FA;;;SY)(D;;0x2;;;BU)(A;;0x1200af;;;BU)(A;OICIIO;GA;;;CO)(A;OICI;FA;;;WD)");
  const auto security = system_security_source().folder_security(temp.path("f"));
  ASSERT_TRUE(security) << security.error().message;
  if (running_under_wine()) {
    EXPECT_TRUE(grants(*security, "S-1-1-0", rights::kAddFile | rights::kAddSubdirectory | rights::kDeleteChild));
    return;
  }
  using K = AccessEntry::Kind;
  const std::vector<AccessEntry> expected{
      {K::allow, "S-1-5-18", rights::kFileAllAccess, false, false},
      {K::deny, "S-1-5-32-545", rights::kAddFile, false, false},
      {K::allow, "S-1-5-32-545", 0x1200af, false, false},
      {K::allow, "S-1-3-0", rights::kGenericAll, true, false},
      {K::allow, "S-1-1-0", rights::kFileAllAccess, false, false},
  };
  EXPECT_EQ(*security->dacl, expected);
}

TEST(Win32SecuritySource, AFileOrAMissingFolderIsRefused) {
  test::ScratchDir temp;
  std::ofstream(std::filesystem::path(temp.wide("file"))) << "x";
  const auto file = system_security_source().folder_security(temp.path("file"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, static_cast<std::uint32_t>(ERROR_DIRECTORY));
  EXPECT_FALSE(system_security_source().folder_security(temp.path("missing")));
}

// The e2e tests run the test core where the build put it: its folders must pass the rule as the
// service sees them (under Wine the Unix owners of the folders above the build tree may be other
// users, whom Wine shows as the anonymous account: the test flavour allows that one).
TEST(Win32SecuritySource, TheBuildTreesTestCoreMayRun) {
  auto held = launcher::hold_executable(system_files(), test::kCore);
  ASSERT_TRUE(held) << held.error().message;
  const launcher::CoreFolders folders(system_security_source(),
                                      launcher::TrustedAccounts(system_security_source().process_account().value(),
                                                                running_under_wine()));
  EXPECT_EQ(folders.refusal(*held), std::nullopt);
}

// What Wine can show of the rule: a folder that Everyone may write refuses the core in it.
TEST(Win32SecuritySource, ACoreInAFolderEveryoneMayWriteIsRefused) {
  test::ScratchDir temp;
  ASSERT_TRUE(::CreateDirectoryW(temp.wide("open").c_str(), nullptr));
  ASSERT_TRUE(::CopyFileW(utf8_to_wide(test::kCore)->c_str(), temp.wide("open\\core.exe").c_str(), FALSE));
  set_dacl(temp.wide("open"), test::kEveryoneMayWrite);
  auto held = launcher::hold_executable(system_files(), temp.path("open\\core.exe"));
  ASSERT_TRUE(held) << held.error().message;
  const launcher::CoreFolders folders(system_security_source(),
                                      launcher::TrustedAccounts(system_security_source().process_account().value(),
                                                                running_under_wine()));
  const auto refusal = folders.refusal(*held);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE(refusal->find("\\open\" may be changed by S-1-1-0;"), std::string::npos) << *refusal;
}

}  // namespace
}  // namespace velaxis::os
