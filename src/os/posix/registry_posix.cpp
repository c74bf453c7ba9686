#include <cerrno>

#include "os/registry.h"

namespace velaxis::os {
namespace {

// There is no registry natively; the watchdog then finds every user's settings unreadable.
class PosixRegistry final : public Registry {
 public:
  Result<std::unique_ptr<RegistryKey>> open_users_key(const std::string&, RegistryAccess) override {
    return std::unexpected(os_error_from_code(ENOSYS));
  }
};

}  // namespace

Registry& system_registry() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const registry = new PosixRegistry;
  return *registry;
}

}  // namespace velaxis::os
