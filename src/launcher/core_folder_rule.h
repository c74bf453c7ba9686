#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/security_source.h"

namespace velaxis::launcher {

// The core runs as LocalSystem and loads DLLs from its own folder; whoever may change that folder,
// or any folder above it, can make it load theirs. A core runs only from folders that nobody but
// these accounts may change.
namespace trusted_sid {
inline constexpr std::string_view kLocalSystem = "S-1-5-18";
inline constexpr std::string_view kAdministrators = "S-1-5-32-544";
inline constexpr std::string_view kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// Wine shows every file of another Unix user as owned by, and open to, the anonymous account.
inline constexpr std::string_view kAnonymous = "S-1-5-7";
}  // namespace trusted_sid

// The accounts that may own and change a core's folders: LocalSystem, Administrators,
// TrustedInstaller and the account the service runs as (LocalSystem on Windows; under Wine the
// prefix's user, whom Wine makes the owner of every file of the user running it).
class TrustedAccounts {
 public:
  // `anonymous_too`: the test flavour's allowance for Wine's other Unix users (see kAnonymous);
  // a release cannot be built with it.
  TrustedAccounts(std::string service_account, bool anonymous_too);

  bool contains(std::string_view sid) const;

 private:
  std::vector<std::string> sids_;
};

// Where a folder stands on the way from the core to the root.
enum class FolderPlace : std::uint8_t {
  // The folder that holds the executable: the loader looks here for the DLLs it imports (and for
  // a "<name>.local" subfolder), so adding anything to it counts.
  own,
  // A folder above it: only removing or renaming what it holds (or itself), or rewriting its
  // list or owner, could swap the folders below; adding new entries beside them cannot.
  above,
};

// The rights that count as changing a folder at its place.
std::uint32_t changing_rights(FolderPlace place);

struct FolderFault {
  enum class Kind : std::uint8_t { foreign_owner, foreign_writer };
  Kind kind = Kind::foreign_writer;
  std::string sid;  // the owner, or the account that may change the folder

  friend bool operator==(const FolderFault&, const FolderFault&) = default;
};

// The first account other than the trusted ones that owns the folder or may change it, judged
// from its access list as the system's access check walks it: entries in order, an allow entry
// granting what no earlier deny entry for the same SID took away. Entries that only pass on to
// children, and CREATOR OWNER / CREATOR GROUP, grant nothing on the folder itself; OWNER RIGHTS
// stands for the owner. A deny for another SID (a group the account may or may not be in) is not
// counted on: that can only refuse more. A null list lets Everyone change the folder.
std::optional<FolderFault> folder_fault(const os::FolderSecurity& security, FolderPlace place,
                                        const TrustedAccounts& trusted);

// The folders holding the file at `final_path`, from its own folder up to the root of its volume:
// "\\?\C:\a\b\core.exe" gives "\\?\C:\a\b", "\\?\C:\a", "\\?\C:\"; "/a/b/core" gives "/a/b",
// "/a", "/". Empty when the path names no folder.
std::vector<std::string> folders_up_to_root(std::string_view final_path);

// The refusal, naming the folder (as the user knows it: without a "\\?\" before a drive letter).
std::string folder_refusal(std::string_view folder, const FolderFault& fault);
std::string folder_unreadable_refusal(std::string_view folder, std::string_view error);

}  // namespace velaxis::launcher
