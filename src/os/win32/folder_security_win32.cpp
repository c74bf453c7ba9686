#include "os/win32/folder_security_win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "os/utf8.h"
#include "os/win32/own_account_security.h"

namespace velaxis::os::win32 {
namespace {

// ERROR_REPARSE_POINT_ENCOUNTERED, which mingw's headers lack.
constexpr DWORD kReparsePointEncountered = 4395;

Result<std::string> sid_text(PSID sid) {
  LPWSTR raw = nullptr;
  if (!::ConvertSidToStringSidW(sid, &raw)) return std::unexpected(last_os_error());
  std::unique_ptr<wchar_t, LocalFreeDeleter> text(raw);
  auto utf8 = wide_to_utf8(text.get());
  if (!utf8) return std::unexpected(os_error_from_code(ERROR_NO_UNICODE_TRANSLATION));
  return std::move(*utf8);
}

// The entry at `header`, or nullopt for kinds that grant or deny nothing for certain: audit and
// label entries do not belong in a DACL, a conditional deny may not apply, object entries are
// for directory objects. A conditional allow may apply and so counts as an allow.
Result<std::optional<AccessEntry>> entry_of(const ACE_HEADER* header) {
  AccessEntry entry;
  PSID sid = nullptr;
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
      // Both have the mask and then the SID where the plain allow entry has them.
      const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      entry.kind = AccessEntry::Kind::allow;
      entry.mask = ace->Mask;
      sid = const_cast<DWORD*>(&ace->SidStart);
      break;
    }
    case ACCESS_DENIED_ACE_TYPE: {
      const auto* ace = reinterpret_cast<const ACCESS_DENIED_ACE*>(header);
      entry.kind = AccessEntry::Kind::deny;
      entry.mask = ace->Mask;
      sid = const_cast<DWORD*>(&ace->SidStart);
      break;
    }
    default:
      return std::optional<AccessEntry>{};
  }
  auto text = sid_text(sid);
  if (!text) return std::unexpected(text.error());
  entry.sid = std::move(*text);
  entry.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
  entry.inherited = (header->AceFlags & INHERITED_ACE) != 0;
  return std::optional<AccessEntry>{std::move(entry)};
}

}  // namespace

Result<FolderSecurity> folder_security_of(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return std::unexpected(last_os_error());
  }
  if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::unexpected(os_error_from_code(kReparsePointEncountered));
  }
  if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::unexpected(os_error_from_code(ERROR_DIRECTORY));
  }

  // N.B. Through the handle: the name could meanwhile lead elsewhere, the handle cannot.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD rc = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     &owner, nullptr, &dacl, nullptr, &raw);
  if (rc != ERROR_SUCCESS) return std::unexpected(os_error_from_code(rc));
  std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);

  FolderSecurity security;
  if (owner != nullptr) {
    auto text = sid_text(owner);
    if (!text) return std::unexpected(text.error());
    security.owner = std::move(*text);
  }
  // A descriptor without a DACL (GetSecurityInfo gives a null pointer) grants everyone
  // everything, as does a file system that keeps no security (FAT).
  if (dacl == nullptr) return security;
  std::vector<AccessEntry> entries;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return std::unexpected(last_os_error());
    auto entry = entry_of(static_cast<const ACE_HEADER*>(ace));
    if (!entry) return std::unexpected(entry.error());
    if (*entry) entries.push_back(std::move(**entry));
  }
  security.dacl = std::move(entries);
  return security;
}

}  // namespace velaxis::os::win32
