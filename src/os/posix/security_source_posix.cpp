#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/posix/fd.h"
#include "os/security_source.h"

namespace velaxis::os {
namespace {

using posix::UniqueFd;

constexpr std::string_view kUsers = "S-1-5-32-545";
constexpr std::string_view kEveryone = "S-1-1-0";

std::string account_of(uid_t uid) { return uid == 0 ? "S-1-5-18" : "S-1-5-21-0-0-0-" + std::to_string(uid); }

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

class PosixSecuritySource final : public SecuritySource {
 public:
  Result<FolderSecurity> folder_security(const std::string& path) override {
    // O_NOFOLLOW with O_DIRECTORY: a link at the name itself is refused, and anything but a folder.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    FolderSecurity security;
    security.owner = account_of(st.st_uid);
    std::vector<AccessEntry> entries{{AccessEntry::Kind::allow, security.owner, rights::kFileAllAccess}};
    if (auto group = rights_of(st.st_mode >> 3, sticky)) {
      entries.push_back({AccessEntry::Kind::allow, std::string(kUsers), group});
    }
    if (auto others = rights_of(st.st_mode, sticky)) {
      entries.push_back({AccessEntry::Kind::allow, std::string(kEveryone), others});
    }
    security.dacl = std::move(entries);
    return security;
  }

  Result<std::string> process_account() override { return account_of(::geteuid()); }
};

}  // namespace

SecuritySource& system_security_source() {
  static PosixSecuritySource source;
  return source;
}

}  // namespace velaxis::os
