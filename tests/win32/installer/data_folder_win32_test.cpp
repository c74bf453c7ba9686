// The installer's take-over of the product folder on a real file system: a folder someone else
// made first, and its "sessions", end up owned by Administrators under the product's list, read
// back through GetSecurityInfo; a file at either place is refused and keeps its content.
// Wine 8 keeps no owner and no list for a file: it derives both from the Unix mode bits (and turns
// a list that is set into mode bits), so there the read-back is skipped with that reason, and only
// Windows shows the owner and the entries. Wine makes no junctions either: the unit test plants
// those.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data_folder.h"
#include "data_folder_win32.h"
#include "os/utf8.h"
#include "os/win32/handle.h"
#include "win32/installer/setup_script_sddl.h"
#include "support/scratch_dir.h"

namespace {

using velaxis::ctl::DataFolderProblem;
using velaxis::os::win32::UniqueHandle;

// The text that ships, as the setup script passes it to the tool.
const std::string kProductSddl = velaxis::test::setup_script_sddl(VELAXIS_SETUP_SCRIPT);
constexpr char kAdministrators[] = "S-1-5-32-544";
constexpr char kEveryone[] = "S-1-1-0";

std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return {};
  std::string out = velaxis::os::wide_to_utf8(text).value_or("");
  ::LocalFree(text);
  return out;
}

struct Entry {
  std::string sid;
  BYTE flags;
  ACCESS_MASK mask;
  friend bool operator==(const Entry&, const Entry&) = default;
};

std::vector<Entry> entries(PACL dacl) {
  std::vector<Entry> out;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    out.push_back({sid_text(&allowed->SidStart), allowed->Header.AceFlags, allowed->Mask});
  }
  return out;
}

// What the file system holds for the object at `path` itself.
struct Security {
  std::string owner;
  bool protected_dacl = false;
  std::vector<Entry> entries;
};

Security read_security(const std::wstring& path) {
  UniqueHandle h(::CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  Security out;
  if (!h) {
    ADD_FAILURE() << "cannot open for reading its security: error " << ::GetLastError();
    return out;
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = ::GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                               &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) {
    ADD_FAILURE() << "GetSecurityInfo: error " << rc;
    return out;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(sd, &control, &revision);
  out.owner = sid_text(owner);
  out.protected_dacl = (control & SE_DACL_PROTECTED) != 0;
  out.entries = entries(dacl);
  ::LocalFree(sd);
  return out;
}

std::vector<Entry> sddl_entries(const std::string& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const std::wstring wide = velaxis::os::utf8_to_wide(sddl).value();
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.c_str(), SDDL_REVISION_1, &sd, nullptr)) return {};
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  std::vector<Entry> out = entries(dacl);
  ::LocalFree(sd);
  return out;
}

// Creates a folder under `sddl`, as a user who got there first would.
void make_folder(const std::wstring& path, const char* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const std::wstring wide = velaxis::os::utf8_to_wide(sddl).value();
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.c_str(), SDDL_REVISION_1, &sd, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, sd, FALSE};
  const BOOL made = ::CreateDirectoryW(path.c_str(), &attributes);
  ::LocalFree(sd);
  ASSERT_TRUE(made) << "error " << ::GetLastError();
}

std::expected<void, DataFolderProblem> prepare(const std::string& dir) {
  auto opener = velaxis::ctl::make_win32_folder_opener(kProductSddl);
  if (!opener) {
    ADD_FAILURE() << opener.error().message;
    return std::unexpected(DataFolderProblem{});
  }
  return velaxis::ctl::prepare_data_folder(**opener, dir);
}

// Whether this file system keeps the descriptor a folder was made with (Windows), or makes one
// up from Unix mode bits on every read (Wine 8, which never keeps a protected list).
bool keeps_descriptors(const velaxis::test::ScratchDir& temp) {
  make_folder(temp.wide("probe"), "D:P(A;OICI;FA;;;WD)");
  return read_security(temp.wide("probe")).protected_dacl;
}

constexpr char kNotKept[] = "this file system keeps no owner or list of its own (Wine 8 derives both from Unix mode bits)";

bool is_folder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool any_own_entry(const Security& s) {
  for (const Entry& e : s.entries) {
    if ((e.flags & INHERITED_ACE) == 0) return true;
  }
  return false;
}

bool grants(const Security& s, const std::string& sid) {
  for (const Entry& e : s.entries) {
    if (e.sid == sid) return true;
  }
  return false;
}

TEST(DataFolderWin32, AFolderSomeoneMadeFirstBecomesTheProductsWithItsSessions) {
  velaxis::test::ScratchDir temp;
  // Everyone in full control, inherited by what is made inside, and an unprotected list: what a
  // user who wanted the folder for themselves would leave.
  make_folder(temp.wide("Velaxis"), "D:(A;OICI;FA;;;WD)");
  make_folder(temp.wide("Velaxis\\sessions"), "D:(A;OICI;FA;;;WD)");
  ASSERT_TRUE(prepare(temp.path("Velaxis")).has_value());
  ASSERT_TRUE(is_folder(temp.wide("Velaxis\\sessions")));
  if (!keeps_descriptors(temp)) GTEST_SKIP() << kNotKept;

  const Security top = read_security(temp.wide("Velaxis"));
  EXPECT_EQ(top.owner, kAdministrators);
  EXPECT_TRUE(top.protected_dacl);
  EXPECT_EQ(top.entries, sddl_entries(kProductSddl));

  const Security sessions = read_security(temp.wide("Velaxis\\sessions"));
  EXPECT_EQ(sessions.owner, kAdministrators);
  EXPECT_FALSE(sessions.protected_dacl);
  EXPECT_FALSE(any_own_entry(sessions)) << "entries its creator put there survived";
  EXPECT_FALSE(grants(sessions, kEveryone));
}

TEST(DataFolderWin32, ANewFolderIsMadeTheProductsWithItsSessions) {
  velaxis::test::ScratchDir temp;
  ASSERT_TRUE(prepare(temp.path("Velaxis")).has_value());
  ASSERT_TRUE(is_folder(temp.wide("Velaxis\\sessions")));
  if (!keeps_descriptors(temp)) GTEST_SKIP() << kNotKept;
  const Security top = read_security(temp.wide("Velaxis"));
  EXPECT_EQ(top.owner, kAdministrators);
  EXPECT_TRUE(top.protected_dacl);
  EXPECT_EQ(top.entries, sddl_entries(kProductSddl));
  EXPECT_EQ(read_security(temp.wide("Velaxis\\sessions")).owner, kAdministrators);
}

TEST(DataFolderWin32, AFileAtEitherPlaceIsRefusedAndKeepsItsContentAndList) {
  for (const char* place : {"Velaxis", "Velaxis\\sessions"}) {
    SCOPED_TRACE(place);
    velaxis::test::ScratchDir temp;
    if (std::string(place) != "Velaxis") ::CreateDirectoryW(temp.wide("Velaxis").c_str(), nullptr);
    { std::ofstream(std::filesystem::path(temp.wide(place)), std::ios::binary) << "someone's"; }
    const Security before = read_security(temp.wide(place));
    auto r = prepare(temp.path("Velaxis"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, DataFolderProblem::Kind::not_directory);
    EXPECT_EQ(r.error().path, temp.path(place));
    const Security after = read_security(temp.wide(place));
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(after.entries, before.entries);
    std::stringstream content;
    content << std::ifstream(std::filesystem::path(temp.wide(place)), std::ios::binary).rdbuf();
    EXPECT_EQ(content.str(), "someone's");
  }
}

TEST(DataFolderWin32, AnAccessListWithoutAnOwnerIsNotUsed) {
  // Without an owner the folder's maker would keep it, whatever the list says.
  EXPECT_FALSE(velaxis::ctl::make_win32_folder_opener("D:P(A;OICI;FA;;;SY)").has_value());
  EXPECT_FALSE(velaxis::ctl::make_win32_folder_opener("O:BA").has_value());
}

}  // namespace
