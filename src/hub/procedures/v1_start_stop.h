#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "hub/procedures/start_params.h"
#include "launcher/core_verifier.h"
#include "log/sink.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/processes.h"
#include "os/threads.h"
#include "slot/core_slot.h"
#include "sync/one_shot.h"

namespace velaxis::hub {

inline constexpr std::string_view kV1OwnerRefusal =
    "helper: core slot is owned by another instance (W4-B owner protocol); refusing v1 request";

// The most a version-1 `/start` spends holding and hashing the file it names before it answers
// as for an unreadable file. A core is hashed in well under a second; without a bound, an open
// that a user stalls (an oplock, a slow volume) would keep a pool thread for as long as they like.
inline constexpr std::chrono::seconds kV1HashBudget{10};

// A version-1 request that waited this long for a free thread of the blocking pool is not run:
// the Part sets no budget, and a request queued behind stuck work must not act when its client
// is long gone (a stale /stop would stop a newer core).
inline constexpr std::chrono::seconds kV1QueueBudget{10};

// The answers of a version-1 request that was not run: it found no free thread within
// kV1QueueBudget, or the service's stop came before it acted.
inline constexpr std::string_view kV1QueueExpiredText = "helper: request not run: no worker was free in time";
inline constexpr std::string_view kV1StoppingText = "helper: request not run: the service is stopping";

// What the version-1 handlers work with: the composition root's process-wide objects.
struct V1Deps {
  slot::CoreSlot& slot;
  os::Files& files;
  os::Processes& processes;
  os::Threads& threads;
  os::Clock& clock;
  launcher::CoreVerifier& verifier;
  log::Sink& log;  // the log channel
  // Given when the service begins to stop: a request that has not acted by then (its digest
  // still being computed, the slot not yet taken) ends with kV1StoppingText. May be null.
  const sync::OneShot<>* stopping = nullptr;
};

// `/start`: verifies the executable, stops whatever core the slot holds, and starts the new one
// without an owner. Returns the reply body: empty on success, else the refusal or error text.
// N.B. Blocks its thread through the hash (at most kV1HashBudget) and, under the slot lock, through an unbounded wait
// for the old core to end (two cores must never run at once): call it on the blocking pool.
std::string handle_v1_start(const V1Deps& deps, const StartParams& params);

// `/stop`: stops whatever core the slot holds (an unbounded wait, as above). Empty text on
// success, also when the slot was empty.
std::string handle_v1_stop(const V1Deps& deps);

enum class GuardVerdict { proceed, refuse };

// A version-1 request never displaces a live owner: refuses (after logging, lock still held)
// when the slot has an owner whose GUI is not known to be gone and whose core has not been seen
// to exit. `route` is "/start" or "/stop".
GuardVerdict v1_owner_guard(slot::LockedSlot& slot, std::string_view route, log::Sink& log);

}  // namespace velaxis::hub
