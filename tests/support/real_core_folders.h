#pragma once

// The folder check as the service makes it, over the platform's own security source, for tests
// that run real cores from the build tree. Under Wine the folders above a build tree that belong
// to another Unix user show as the anonymous account's: allowed, as the test flavour allows it.

#include "launcher/core_folders.h"
#include "os/security_source.h"

namespace velaxis::test {

inline launcher::CoreFolders real_core_folders() {
  auto account = os::system_security_source().process_account();
  return launcher::CoreFolders{os::system_security_source(),
                               launcher::TrustedAccounts(account ? *account : std::string(), true)};
}

}  // namespace velaxis::test
