#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "launcher/core_verifier.h"
#include "os/security_source.h"
#include "launcher/file_digest.h"
#include "log/channel.h"
#include "log/file.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/processes.h"
#include "os/threads.h"
#include "slot/core_slot.h"
#include "hub/procedures/owner_deps.h"

namespace velaxis::bench {

// The process-wide pieces the owner procedures run with, made as the composition root makes
// them, except that the expected digest is the given core's own and the log writes no file.
struct OwnerService {
  OwnerService(const std::string& core, std::uint64_t epoch)
      : verifier(launcher::sha256_file(os::system_files(), core).value(), os::system_files(), os::system_threads(),
                 os::system_clock(), launcher::CoreFolders{os::system_security_source(), launcher::TrustedAccounts(os::system_security_source().process_account().value(), false)}),
        deps{slot, os::system_files(), os::system_processes(), os::system_threads(), os::system_clock(),
             verifier, log, epoch} {}

  log::LogFile file{os::system_files(), os::system_clock(), std::nullopt};
  log::LogChannel log{file, os::system_threads()};
  launcher::CoreVerifier verifier;
  slot::CoreSlot slot{os::system_processes(), os::system_clock()};
  hub::OwnerDeps deps;
};

}  // namespace velaxis::bench
