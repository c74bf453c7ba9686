#include "os/posix/folder_security_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace velaxis::os::posix {
namespace {

constexpr std::string_view kUsers = "S-1-5-32-545";
constexpr std::string_view kEveryone = "S-1-1-0";

// The rights a class of the mode bits gives on a folder: writing it adds, removes and renames
// entries (none of others' entries under the sticky bit, but still adds).
std::uint32_t rights_of(mode_t bits, bool sticky) {
  std::uint32_t mask = 0;
  if ((bits & 05) != 0) mask |= rights::kReadExecute;
  if ((bits & 02) != 0) {
    mask |= rights::kAddFile | rights::kAddSubdirectory;
    if (!sticky) mask |= rights::kDeleteChild;
  }
  return mask;
}

}  // namespace

std::string account_of(uid_t uid) { return uid == 0 ? "S-1-5-18" : "S-1-5-21-0-0-0-" + std::to_string(uid); }

Result<FolderSecurity> folder_security_of(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error_from_code(ENOTDIR));
  const bool sticky = (st.st_mode & S_ISVTX) != 0;
  FolderSecurity security;
  security.owner = account_of(st.st_uid);
  std::vector<AccessEntry> entries{{AccessEntry::Kind::allow, security.owner, rights::kFileAllAccess}};
  if (auto group = rights_of(st.st_mode >> 3, sticky)) entries.push_back({AccessEntry::Kind::allow, std::string(kUsers), group});
  if (auto others = rights_of(st.st_mode, sticky)) entries.push_back({AccessEntry::Kind::allow, std::string(kEveryone), others});
  security.dacl = std::move(entries);
  return security;
}

}  // namespace velaxis::os::posix
