#pragma once

#include <optional>
#include <string>

#include "launcher/core_folder_rule.h"
#include "launcher/held_executable.h"
#include "os/security_source.h"

namespace velaxis::launcher {

// The folder check of a core about to run: every folder from the held file's own up to the root
// of its volume must be owned, and changeable, only by trusted accounts. The composition root
// makes one for the process; tests make theirs over a fake security source.
class CoreFolders {
 public:
  CoreFolders(os::SecuritySource& security, TrustedAccounts trusted)
      : security_(security), trusted_(std::move(trusted)) {}

  // nullopt when the core may run from where it is held; otherwise the refusal, naming the first
  // folder (from the file upwards) that fails, or whose owner and list cannot be read. The folders
  // are those of the held file's final path, which names the very file that was hashed; each is
  // read through the handle the hold keeps on it (the root, which is not held, by name).
  std::optional<std::string> refusal(const HeldExecutable& held) const;

 private:
  os::SecuritySource& security_;
  TrustedAccounts trusted_;
};

}  // namespace velaxis::launcher
