#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "os/posix/fd.h"
#include "os/posix/folder_security_posix.h"
#include "os/security_source.h"

namespace velaxis::os {
namespace {

using posix::UniqueFd;

class PosixSecuritySource final : public SecuritySource {
 public:
  Result<FolderSecurity> folder_security(const std::string& path) override {
    // O_NOFOLLOW with O_DIRECTORY: a link at the name itself is refused, and anything but a folder.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    return posix::folder_security_of(fd.get());
  }

  Result<std::string> process_account() override { return posix::account_of(::geteuid()); }
};

}  // namespace

SecuritySource& system_security_source() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const source = new PosixSecuritySource;
  return *source;
}

}  // namespace velaxis::os
