#pragma once

#include <cstdint>

#include "launcher/core_verifier.h"
#include "log/sink.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/processes.h"
#include "os/threads.h"
#include "slot/core_slot.h"

namespace velaxis::hub {

// What the owner-protocol procedures work with: the composition root's process-wide objects and
// the run's boot epoch.
struct OwnerDeps {
  slot::CoreSlot& slot;
  os::Files& files;
  os::Processes& processes;
  os::Threads& threads;
  os::Clock& clock;
  launcher::CoreVerifier& verifier;
  log::Sink& log;  // the log channel
  std::uint64_t epoch = 0;
};

}  // namespace velaxis::hub
