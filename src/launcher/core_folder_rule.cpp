#include "launcher/core_folder_rule.h"

#include <algorithm>
#include <cstdint>

namespace velaxis::launcher {

namespace {

using os::AccessEntry;
namespace rights = os::rights;

constexpr std::string_view kEveryone = "S-1-1-0";
// Placeholders that children inherit as their creator's account and group; in an access check
// they match no one.
constexpr std::string_view kCreatorOwner = "S-1-3-0";
constexpr std::string_view kCreatorGroup = "S-1-3-1";
constexpr std::string_view kCreatorOwnerServer = "S-1-3-2";
constexpr std::string_view kCreatorGroupServer = "S-1-3-3";
// Stands for whoever owns the object.
constexpr std::string_view kOwnerRights = "S-1-3-4";

constexpr std::uint32_t kRewrite = rights::kWriteDac | rights::kWriteOwner | rights::kGenericAll;
constexpr std::uint32_t kRemoveOrRename = rights::kDelete | rights::kDeleteChild;
constexpr std::uint32_t kAdd = rights::kAddFile | rights::kAddSubdirectory | rights::kGenericWrite;

bool matches_no_one(std::string_view sid) {
  return sid == kCreatorOwner || sid == kCreatorGroup || sid == kCreatorOwnerServer || sid == kCreatorGroupServer;
}

// The rights of `entries[index]` (an allow entry) that no earlier deny entry of the same SID took
// away: those come first in the access check, so they win for every caller the allow applies to.
std::uint32_t granted(const std::vector<AccessEntry>& entries, std::size_t index) {
  std::uint32_t mask = entries[index].mask;
  for (std::size_t i = 0; i < index; ++i) {
    const auto& earlier = entries[i];
    if (earlier.kind == AccessEntry::Kind::deny && !earlier.inherit_only && earlier.sid == entries[index].sid) {
      mask &= ~earlier.mask;
    }
  }
  return mask;
}

// The folder as the user knows it: "\\?\C:\a" is shown as "C:\a".
std::string_view shown(std::string_view folder) {
  constexpr std::string_view kLong = R"(\\?\)";
  if (folder.size() >= kLong.size() + 2 && folder.starts_with(kLong) && folder[kLong.size() + 1] == ':') {
    folder.remove_prefix(kLong.size());
  }
  return folder;
}

constexpr std::string_view kWho =
    "; a core runs only from folders that no account but LocalSystem, Administrators and TrustedInstaller may own or "
    "change";

}  // namespace

TrustedAccounts::TrustedAccounts(std::string service_account, bool anonymous_too)
    : sids_{std::string(trusted_sid::kLocalSystem), std::string(trusted_sid::kAdministrators),
            std::string(trusted_sid::kTrustedInstaller), std::move(service_account)} {
  if (anonymous_too) sids_.emplace_back(trusted_sid::kAnonymous);
}

bool TrustedAccounts::contains(std::string_view sid) const {
  return !sid.empty() && std::find(sids_.begin(), sids_.end(), sid) != sids_.end();
}

std::uint32_t changing_rights(FolderPlace place) {
  return place == FolderPlace::own ? kRewrite | kRemoveOrRename | kAdd : kRewrite | kRemoveOrRename;
}

std::optional<FolderFault> folder_fault(const os::FolderSecurity& security, FolderPlace place,
                                        const TrustedAccounts& trusted) {
  // N.B. The owner first: whatever the list says, the owner may rewrite it.
  if (!trusted.contains(security.owner)) return FolderFault{FolderFault::Kind::foreign_owner, security.owner};
  if (!security.dacl) return FolderFault{FolderFault::Kind::foreign_writer, std::string(kEveryone)};
  const auto& entries = *security.dacl;
  const auto changing = changing_rights(place);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    if (entry.kind != AccessEntry::Kind::allow || entry.inherit_only || matches_no_one(entry.sid)) continue;
    // OWNER RIGHTS grants to the owner, who was found trusted above.
    if (entry.sid == kOwnerRights || trusted.contains(entry.sid)) continue;
    if ((granted(entries, i) & changing) != 0) return FolderFault{FolderFault::Kind::foreign_writer, entry.sid};
  }
  return std::nullopt;
}

std::vector<std::string> folders_up_to_root(std::string_view final_path) {
  const auto last = final_path.find_last_of("\\/");
  if (last == std::string_view::npos) return {};
  // The root keeps its separator: "\\?\C:\" and "/", never "\\?\C:" or "".
  const auto root_end = [&]() -> std::size_t {
    if (final_path.starts_with('/')) return 1;
    const auto drive = final_path.find(":\\");
    return drive == std::string_view::npos ? std::string_view::npos : drive + 2;
  }();
  if (root_end == std::string_view::npos || last + 1 < root_end) return {};
  std::vector<std::string> folders;
  auto folder = final_path.substr(0, std::max(last, root_end));
  for (;;) {
    folders.emplace_back(folder);
    if (folder.size() <= root_end) break;
    const auto up = folder.find_last_of("\\/");
    folder = folder.substr(0, std::max(up, root_end));
  }
  return folders;
}

std::string folder_refusal(std::string_view folder, const FolderFault& fault) {
  std::string text = "helper: refusing to run the core: the folder \"" + std::string(shown(folder)) + "\" ";
  if (fault.kind == FolderFault::Kind::foreign_owner) {
    text += fault.sid.empty() ? "has no owner" : "is owned by " + fault.sid;
  } else {
    text += "may be changed by " + fault.sid;
  }
  return text + std::string(kWho);
}

std::string folder_unreadable_refusal(std::string_view folder, std::string_view error) {
  return "helper: refusing to run the core: the owner and access list of the folder \"" + std::string(shown(folder)) +
         "\" could not be read: " + std::string(error);
}

}  // namespace velaxis::launcher
