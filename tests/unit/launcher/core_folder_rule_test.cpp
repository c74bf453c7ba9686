// The rule over the folders a core runs from, one row per kind of access list. Wine makes owners
// and lists up from Unix mode bits and has one user, so every kind of list is shown here with
// descriptors as Windows keeps them.
#include "launcher/core_folder_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace velaxis::launcher {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// FolderFault and not in the unnamed one below. A failed row then reads like "writer S-1-5-32-545"
// instead of a dump of bytes.
void PrintTo(const FolderFault& fault, std::ostream* out) {
  *out << (fault.kind == FolderFault::Kind::foreign_owner ? "owner " : "writer ") << fault.sid;
}

namespace {

using os::AccessEntry;
using Kind = FolderFault::Kind;
namespace rights = os::rights;

constexpr std::string_view kSystem = "S-1-5-18";
constexpr std::string_view kAdmins = "S-1-5-32-544";
constexpr std::string_view kUsers = "S-1-5-32-545";
constexpr std::string_view kAuthenticated = "S-1-5-11";
constexpr std::string_view kEveryone = "S-1-1-0";
// A placeholder that Windows replaces with the creator's account in what children inherit; on the
// folder itself it grants nobody anything.
constexpr std::string_view kCreatorOwner = "S-1-3-0";
// Stands for whoever owns the folder at the moment, so what it grants goes to an account the owner
// check has already judged.
constexpr std::string_view kOwnerRights = "S-1-3-4";
constexpr std::string_view kAppPackages = "S-1-15-2-1";
constexpr std::string_view kUser = "S-1-5-21-1-2-3-1001";
// Trusted just in the rows that name it as service_account; elsewhere it is a foreign account like
// kUser.
constexpr std::string_view kWineUser = "S-1-5-21-0-0-0-1000";
constexpr std::uint32_t kModify = 0x001301bf;   // FILE_GENERIC_READ | WRITE | EXECUTE | DELETE
// Has one bit more than kModify: 0x40, which is FILE_DELETE_CHILD.
constexpr std::uint32_t kWineOther = 0x001301ff;  // what Wine grants Everyone on an o+w folder
// FILE_WRITE_EA (0x10) and FILE_WRITE_ATTRIBUTES (0x100). Neither changes which files the folder
// holds, so the rule lets them pass.
constexpr std::uint32_t kWriteAttributesAndEa = 0x00000110;

AccessEntry allow(std::string_view sid, std::uint32_t mask) { return {AccessEntry::Kind::allow, std::string(sid), mask}; }
AccessEntry deny(std::string_view sid, std::uint32_t mask) { return {AccessEntry::Kind::deny, std::string(sid), mask}; }
// Marks an entry that is handed to children but does not apply to the folder that carries it. A
// deny marked this way takes nothing away here, just as an allow gives nothing.
AccessEntry inherit_only(AccessEntry entry) {
  entry.inherit_only = true;
  return entry;
}
// Marks an entry as come from the parent. Unlike inherit_only this does not switch it off: it
// applies to the folder in full.
AccessEntry inherited(AccessEntry entry) {
  entry.inherited = true;
  return entry;
}

// SYSTEM and Administrators in full, then the entries of the row.
os::FolderSecurity list(std::string_view owner, std::vector<AccessEntry> entries) {
  // The two trusted entries come first and the row's follow in the order given. That order counts:
  // a deny placed after an allow of the same account comes too late to undo it.
  std::vector<AccessEntry> all{allow(kSystem, rights::kFileAllAccess), allow(kAdmins, rights::kFileAllAccess)};
  all.insert(all.end(), entries.begin(), entries.end());
  // The list is present even when the row adds no entries. Rows about a null DACL build
  // FolderSecurity themselves with std::nullopt.
  return os::FolderSecurity{std::string(owner), std::move(all)};
}

// Expected faults are wrapped as optionals so that they compare directly with what folder_fault
// returns.
std::optional<FolderFault> writer(std::string_view sid) { return FolderFault{Kind::foreign_writer, std::string(sid)}; }
std::optional<FolderFault> owner(std::string_view sid) { return FolderFault{Kind::foreign_owner, std::string(sid)}; }

struct Case {
  std::string_view name;
  os::FolderSecurity security;
  FolderPlace place;
  // std::nullopt means that the folder passes.
  std::optional<FolderFault> fault;
  // Rows that leave out the last two fields are judged for a service running as LocalSystem, with
  // no allowance for the anonymous account.
  std::string_view service_account = kSystem;
  bool anonymous_too = false;
};

// own is the folder that holds the core, above one further up. Adding entries matters in the
// first, where a new file or a core.exe.local lies right beside the core. Further up a new entry
// leaves the path to the core as it was, while deleting or renaming does not.
const FolderPlace own = FolderPlace::own;
const FolderPlace above = FolderPlace::above;

// Entries are weighed in order and per account: full access after a deny of the other changing
// rights still leaves adding subfolders, a fault in own. A deny for Everyone is not set against an
// allow for Users, although Users are part of Everyone, so in doubt the rule refuses. A null DACL
// grants everything and is reported as Everyone; an empty one grants nothing. The owner is judged
// before the list, because on Windows an owner can rewrite the list whatever it says.
const std::vector<Case> kCases = {
    {"only SYSTEM and Administrators may change it, Users read", list(kSystem, {allow(kUsers, rights::kReadExecute)}),
     own, std::nullopt},
    {"Program Files: TrustedInstaller's, CREATOR OWNER passed on, app packages read",
     list(trusted_sid::kTrustedInstaller,
          {allow(trusted_sid::kTrustedInstaller, rights::kFileAllAccess), allow(kUsers, rights::kReadExecute),
           inherit_only(allow(kCreatorOwner, rights::kGenericAll)), allow(kAppPackages, rights::kReadExecute)}),
     own, std::nullopt},
    {"Administrators own it", list(kAdmins, {}), own, std::nullopt},
    {"Users may add files", list(kSystem, {allow(kUsers, rights::kReadExecute | rights::kAddFile)}), own,
     writer(kUsers)},
    {"Users may add files to a folder above", list(kSystem, {allow(kUsers, rights::kAddFile)}), above, std::nullopt},
    {"Users with append: a subfolder (core.exe.local) in the core's own folder",
     list(kSystem, {allow(kUsers, rights::kReadExecute | rights::kAddSubdirectory)}), own, writer(kUsers)},
    {"the drive root as Windows ships it: Authenticated Users with append, modify passed on",
     list(kSystem, {allow(kUsers, rights::kReadExecute), inherit_only(allow(kAuthenticated, kModify)),
                    allow(kAuthenticated, rights::kAddSubdirectory)}),
     above, std::nullopt},
    {"modify for Authenticated Users, inherited from the parent",
     list(kSystem, {inherited(allow(kAuthenticated, kModify))}), own, writer(kAuthenticated)},
    {"modify inherited by a folder above", list(kSystem, {inherited(allow(kAuthenticated, kModify))}), above,
     writer(kAuthenticated)},
    {"modify for Users that only passes on to children", list(kSystem, {inherit_only(allow(kUsers, kModify))}), own,
     std::nullopt},
    {"a user may delete a folder above (and so rename it)", list(kSystem, {allow(kUser, rights::kDelete)}), above,
     writer(kUser)},
    {"a user may delete or rename what a folder above holds", list(kSystem, {allow(kUser, rights::kDeleteChild)}),
     above, writer(kUser)},
    {"a user may rewrite the list", list(kSystem, {allow(kUser, rights::kWriteDac)}), above, writer(kUser)},
    {"a user may take ownership", list(kSystem, {allow(kUser, rights::kWriteOwner)}), above, writer(kUser)},
    {"generic write for Users", list(kSystem, {allow(kUsers, rights::kGenericWrite)}), own, writer(kUsers)},
    {"generic write for Users above adds entries only", list(kSystem, {allow(kUsers, rights::kGenericWrite)}), above,
     std::nullopt},
    {"generic all for Users above", list(kSystem, {allow(kUsers, rights::kGenericAll)}), above, writer(kUsers)},
    {"attributes and extended attributes only", list(kSystem, {allow(kUsers, kWriteAttributesAndEa)}), own,
     std::nullopt},
    {"a deny of the same account before the allow takes the writing away",
     list(kSystem, {deny(kUser, rights::kFileAllAccess), allow(kUser, rights::kFileAllAccess)}), own, std::nullopt},
    {"a deny of the same account that leaves adding subfolders",
     list(kSystem, {deny(kUser, rights::kAddFile | rights::kDelete | rights::kDeleteChild | rights::kWriteDac |
                                    rights::kWriteOwner),
                    allow(kUser, rights::kFileAllAccess)}),
     own, writer(kUser)},
    {"a deny after the allow comes too late", list(kSystem, {allow(kUser, kModify), deny(kUser, kModify)}), own,
     writer(kUser)},
    {"a deny that only passes on to children denies nothing here",
     list(kSystem, {inherit_only(deny(kUser, kModify)), allow(kUser, kModify)}), own, writer(kUser)},
    {"a deny for Everyone is not counted on against an allow for Users",
     list(kSystem, {deny(kEveryone, kModify), allow(kUsers, kModify)}), own, writer(kUsers)},
    {"CREATOR OWNER on the folder itself matches no one", list(kSystem, {allow(kCreatorOwner, rights::kGenericAll)}),
     own, std::nullopt},
    {"OWNER RIGHTS stands for the trusted owner", list(kAdmins, {allow(kOwnerRights, rights::kFileAllAccess)}), own,
     std::nullopt},
    {"a null DACL lets Everyone change it", os::FolderSecurity{std::string(kSystem), std::nullopt}, above,
     writer(kEveryone)},
    {"an empty DACL: nobody but the trusted owner", os::FolderSecurity{std::string(kSystem), std::vector<AccessEntry>{}},
     own, std::nullopt},
    {"a user owns it, whatever the list says", list(kUser, {}), above, owner(kUser)},
    {"Users own it", list(kUsers, {}), own, owner(kUsers)},
    {"no owner", os::FolderSecurity{"", std::vector<AccessEntry>{}}, own, owner("")},
    {"the owner is checked before a null DACL", os::FolderSecurity{std::string(kUser), std::nullopt}, own, owner(kUser)},
    {"the first account that may change it is named",
     list(kSystem, {allow(kUsers, rights::kAddFile), allow(kAuthenticated, rights::kAddFile)}), own, writer(kUsers)},
    {"the service's own account (Wine's prefix user) owns and may change it",
     os::FolderSecurity{std::string(kWineUser),
                        std::vector<AccessEntry>{allow(kSystem, rights::kFileAllAccess),
                                                 allow(kWineUser, rights::kFileAllAccess),
                                                 allow(kEveryone, rights::kReadExecute)}},
     own, std::nullopt, kWineUser},
    {"the prefix user is nobody special to a service running as LocalSystem",
     os::FolderSecurity{std::string(kSystem), std::vector<AccessEntry>{allow(kWineUser, rights::kFileAllAccess)}}, own,
     writer(kWineUser)},
    {"Wine: a folder others may write (o+w)",
     os::FolderSecurity{std::string(kWineUser),
                        std::vector<AccessEntry>{allow(kSystem, rights::kFileAllAccess),
                                                 allow(kWineUser, rights::kFileAllAccess), allow(kEveryone, kWineOther)}},
     above, writer(kEveryone), kWineUser, true},
    {"Wine: another Unix user's folder, without the test flavour's allowance",
     os::FolderSecurity{std::string(trusted_sid::kAnonymous),
                        std::vector<AccessEntry>{allow(trusted_sid::kAnonymous, rights::kFileAllAccess)}},
     above, owner(trusted_sid::kAnonymous), kWineUser},
    {"Wine: another Unix user's folder, with it",
     os::FolderSecurity{std::string(trusted_sid::kAnonymous),
                        std::vector<AccessEntry>{allow(trusted_sid::kAnonymous, rights::kFileAllAccess)}},
     above, std::nullopt, kWineUser, true},
};

TEST(CoreFolderRule, OneRowPerKindOfAccessList) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Built per row, since whom the rule trusts depends on the service account and the anonymous
    // allowance. A folder owned by kAnonymous is refused with false and passes with true.
    const TrustedAccounts trusted(std::string(c.service_account), c.anonymous_too);
    EXPECT_EQ(folder_fault(c.security, c.place, trusted), c.fault);
  }
}

// Each single right alone, in each place: exactly these change a folder.
TEST(CoreFolderRule, ExactlyTheseRightsChangeAFolder) {
  // What lets an account swap out a folder on the way to the core: removing or renaming it or what
  // it holds, or gaining those rights through a new list or a new owner.
  constexpr std::uint32_t kAbove =
      rights::kDelete | rights::kDeleteChild | rights::kWriteDac | rights::kWriteOwner | rights::kGenericAll;
  // In the core's own folder adding counts too, so three rights join kAbove. For the bit kAddFile
  // the loop therefore expects a fault in own and none above.
  constexpr std::uint32_t kOwn = kAbove | rights::kAddFile | rights::kAddSubdirectory | rights::kGenericWrite;
  const TrustedAccounts trusted(std::string(kSystem), false);
  // Walks all 32 bits: shifting the top one out leaves an unsigned 0, which ends the loop. Bits
  // outside both masks must give no fault in either place.
  for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
    SCOPED_TRACE(bit);
    // The tested bit is the one foreign grant, as the SYSTEM and Administrators entries that list
    // puts in front are trusted.
    const auto security = list(kSystem, {allow(kUser, bit)});
    EXPECT_EQ(folder_fault(security, FolderPlace::own, trusted).has_value(), (kOwn & bit) != 0);
    EXPECT_EQ(folder_fault(security, FolderPlace::above, trusted).has_value(), (kAbove & bit) != 0);
  }
}

struct Chain {
  std::string_view final_path;
  // Nearest folder first, the root last.
  std::vector<std::string> folders;
};

TEST(CoreFolderRule, TheFoldersFromTheFileUpToTheRoot) {
  const Chain cases[] = {
      {R"(\\?\C:\Program Files\Velaxis\core.exe)", {R"(\\?\C:\Program Files\Velaxis)", R"(\\?\C:\Program Files)", R"(\\?\C:\)"}},
      {R"(\\?\Z:\core.exe)", {R"(\\?\Z:\)"}},
      {R"(C:\a\core.exe)", {R"(C:\a)", R"(C:\)"}},
      {"/data/bin/core", {"/data/bin", "/data", "/"}},
      {"/core", {"/"}},
      {"core.exe", {}},
      {R"(\\?\UNC\server\share\core.exe)", {}},
      {R"(\\?\Volume{0b1c}\core.exe)", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.final_path);
    EXPECT_EQ(folders_up_to_root(c.final_path), c.folders);
  }
}

TEST(CoreFolderRule, TheRefusalNamesTheFolderAsTheUserKnowsIt) {
  EXPECT_EQ(folder_refusal(R"(\\?\C:\Users\u\Downloads)", FolderFault{Kind::foreign_writer, std::string(kUsers)}),
            R"(helper: refusing to run the core: the folder "C:\Users\u\Downloads" may be changed by S-1-5-32-545; )"
            "a core runs only from folders that no account but LocalSystem, Administrators and TrustedInstaller may "
            "own or change");
  EXPECT_EQ(folder_refusal("/data", FolderFault{Kind::foreign_owner, std::string(kUser)}),
            R"(helper: refusing to run the core: the folder "/data" is owned by S-1-5-21-1-2-3-1001; )"
            "a core runs only from folders that no account but LocalSystem, Administrators and TrustedInstaller may "
            "own or change");
  EXPECT_EQ(folder_refusal(R"(\\?\D:\)", FolderFault{Kind::foreign_owner, ""}),
            R"(helper: refusing to run the core: the folder "D:\" has no owner; )"
            "a core runs only from folders that no account but LocalSystem, Administrators and TrustedInstaller may "
            "own or change");
  // For a folder whose owner and list could not be had, so there is no fault to name: the system's
  // error text is appended as given, and the sentence about who may own or change a folder is left
  // out.
  EXPECT_EQ(folder_unreadable_refusal(R"(\\?\C:\x)", "Access is denied. (os error 5)"),
            R"(helper: refusing to run the core: the owner and access list of the folder "C:\x" could not be read: )"
            "Access is denied. (os error 5)");
}

}  // namespace
}  // namespace velaxis::launcher
