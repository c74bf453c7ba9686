// The access list the setup program puts on the product's folder under ProgramData, read from the
// setup script itself. Wine keeps access lists but does not enforce them, so an install under Wine
// cannot show that ordinary users are kept out; Windows' own parser and the entries it yields can:
// users may list the folder and create files and folders in it and in its direct subfolders
// (sessions), and may not delete, rename or replace anything they did not create.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "os/utf8.h"
#include "win32/installer/setup_script_sddl.h"

namespace {

std::string script_sddl() { return velaxis::test::setup_script_sddl(VELAXIS_SETUP_SCRIPT); }

struct Entry {
  std::string sid;  // string form; well-known ones as SDDL abbreviates them in the string form
  BYTE flags;
  ACCESS_MASK mask;
};

struct Parsed {
  std::unique_ptr<void, decltype(&::LocalFree)> descriptor{nullptr, &::LocalFree};
  std::string owner;  // empty when the text names none
  bool protected_dacl = false;
  std::vector<Entry> entries;
};

Parsed parse(const std::string& sddl) {
  Parsed out;
  PSECURITY_DESCRIPTOR raw = nullptr;
  const std::wstring wide = velaxis::os::utf8_to_wide(sddl).value();
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.c_str(), SDDL_REVISION_1, &raw, nullptr)) {
    ADD_FAILURE() << "the SDDL does not parse: error " << ::GetLastError();
    return out;
  }
  out.descriptor.reset(raw);
  PSID owner = nullptr;
  BOOL owner_defaulted = FALSE;
  LPWSTR owner_text = nullptr;
  if (::GetSecurityDescriptorOwner(raw, &owner, &owner_defaulted) && owner != nullptr &&
      ::ConvertSidToStringSidW(owner, &owner_text)) {
    out.owner = velaxis::os::wide_to_utf8(owner_text).value_or("");
    ::LocalFree(owner_text);
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(raw, &control, &revision);
  out.protected_dacl = (control & SE_DACL_PROTECTED) != 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    ADD_FAILURE() << "the SDDL has no DACL";
    return out;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    EXPECT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE) << "entry " << i << " is not an allow entry";
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    LPWSTR sid_text = nullptr;
    ::ConvertSidToStringSidW(&allowed->SidStart, &sid_text);
    out.entries.push_back({velaxis::os::wide_to_utf8(sid_text ? sid_text : L"").value_or(""), header->AceFlags, allowed->Mask});
    ::LocalFree(sid_text);
  }
  return out;
}

constexpr char kUsers[] = "S-1-5-32-545";
constexpr char kAdministrators[] = "S-1-5-32-544";
constexpr char kSystem[] = "S-1-5-18";
constexpr char kCreatorOwner[] = "S-1-3-0";

// What a SID is granted on the folder itself (entries that are not inherit-only), and on a file
// created in it (entries inherited by files).
ACCESS_MASK on_folder(const Parsed& p, const std::string& sid) {
  ACCESS_MASK mask = 0;
  for (const Entry& e : p.entries) {
    if (e.sid == sid && (e.flags & INHERIT_ONLY_ACE) == 0) mask |= e.mask;
  }
  return mask;
}
ACCESS_MASK on_new_file(const Parsed& p, const std::string& sid) {
  ACCESS_MASK mask = 0;
  for (const Entry& e : p.entries) {
    if (e.sid == sid && (e.flags & OBJECT_INHERIT_ACE) != 0) mask |= e.mask;
  }
  return mask;
}

TEST(DataFolderAcl, ParsesProtectedAndGrantsTheServiceAndAdministratorsEverything) {
  const std::string sddl = script_sddl();
  ASSERT_FALSE(sddl.empty()) << "no !define DATA_SDDL line in " << VELAXIS_SETUP_SCRIPT;
  Parsed p = parse(sddl);
  EXPECT_TRUE(p.protected_dacl) << "ProgramData's inherited entries would let users in";
  // Without an owner of its own a folder a user made first would stay theirs, list and all.
  EXPECT_EQ(p.owner, kAdministrators);
  for (const char* sid : {kSystem, kAdministrators}) {
    EXPECT_EQ(on_folder(p, sid) & FILE_ALL_ACCESS, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS)) << sid;
    EXPECT_EQ(on_new_file(p, sid) & FILE_ALL_ACCESS, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS)) << sid;
  }
}

TEST(DataFolderAcl, UsersCreateButNeverDeleteRenameOrReplace) {
  Parsed p = parse(script_sddl());
  const ACCESS_MASK folder = on_folder(p, kUsers);
  for (ACCESS_MASK needed : std::initializer_list<ACCESS_MASK>{FILE_LIST_DIRECTORY, FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY, FILE_TRAVERSE}) {
    EXPECT_EQ(folder & needed, needed) << std::hex << "users lack 0x" << needed << " on the folder";
  }
  // DELETE on the folder lets it be renamed or removed; FILE_DELETE_CHILD lets anything in it be
  // removed or replaced whatever its own list says; the rest would let users rewrite the list.
  for (ACCESS_MASK forbidden : std::initializer_list<ACCESS_MASK>{DELETE, FILE_DELETE_CHILD, WRITE_DAC, WRITE_OWNER, FILE_WRITE_ATTRIBUTES,
                                FILE_WRITE_EA, static_cast<ACCESS_MASK>(GENERIC_ALL), static_cast<ACCESS_MASK>(GENERIC_WRITE)}) {
    EXPECT_EQ(folder & forbidden, 0u) << std::hex << "users hold 0x" << forbidden << " on the folder";
  }
  // On the service's files (helper.log and its rotations) users may read and nothing else.
  const ACCESS_MASK file = on_new_file(p, kUsers);
  EXPECT_EQ(file & FILE_READ_DATA, static_cast<ACCESS_MASK>(FILE_READ_DATA));
  for (ACCESS_MASK forbidden : std::initializer_list<ACCESS_MASK>{DELETE, FILE_WRITE_DATA, FILE_APPEND_DATA, WRITE_DAC, WRITE_OWNER,
                                static_cast<ACCESS_MASK>(GENERIC_ALL), static_cast<ACCESS_MASK>(GENERIC_WRITE)}) {
    EXPECT_EQ(file & forbidden, 0u) << std::hex << "users hold 0x" << forbidden << " on the service's files";
  }
}

TEST(DataFolderAcl, CreatingRightsStopAtTheDirectSubfoldersAndCreatorsOwnWhatTheyMake) {
  Parsed p = parse(script_sddl());
  for (const Entry& e : p.entries) {
    if (e.sid == kUsers && (e.mask & (FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY)) != 0) {
      // Folders only, one level down: sessions, never sessions\<SID>, so no user can put a lock
      // into another user's folder.
      EXPECT_EQ(e.flags & OBJECT_INHERIT_ACE, 0) << "the create rights reach files";
      EXPECT_NE(e.flags & CONTAINER_INHERIT_ACE, 0) << "the create rights do not reach sessions";
      EXPECT_NE(e.flags & NO_PROPAGATE_INHERIT_ACE, 0) << "the create rights reach below sessions";
    }
  }
  bool creator_full = false;
  for (const Entry& e : p.entries) {
    if (e.sid == kCreatorOwner) {
      creator_full = (e.flags & INHERIT_ONLY_ACE) != 0 && (e.mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    }
  }
  EXPECT_TRUE(creator_full) << "the GUI could not rewrite or delete its own marker and lock";
}

TEST(DataFolderAcl, TheReadmeShowsTheScriptsText) {
  std::ifstream in(VELAXIS_README);
  std::stringstream readme;
  readme << in.rdbuf();
  const std::string sddl = script_sddl();
  ASSERT_FALSE(sddl.empty());
  EXPECT_NE(readme.str().find("\n" + sddl + "\n"), std::string::npos) << "README.md does not show " << sddl;
}

}  // namespace
