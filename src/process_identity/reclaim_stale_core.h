#pragma once

#include <chrono>
#include <string_view>

#include "launcher/core_verifier.h"
#include "os/clock.h"
#include "os/processes.h"
#include "process_identity/core_identity.h"

namespace velaxis::process_identity {

// What became of a stale core, in the order of its codes 0 to 4.
enum class StaleCoreDisposition { reclaimed, notFound, notOurCore, unverifiable, exitNotConfirmed };

// "reclaimed", "notFound", "notOurCore", "unverifiable", "exitNotConfirmed": the reason words the
// owner answers send.
std::string_view to_string(StaleCoreDisposition disposition) noexcept;

// After a termination that was accepted, the exit is awaited for the time left, but at least
// and at most these.
inline constexpr std::chrono::milliseconds kReclaimExitWaitMin{300};
inline constexpr std::chrono::milliseconds kReclaimExitWaitMax{1500};

// Everything reclaiming looks at. The composition root's own objects in the product.
struct ReclaimDeps {
  os::Processes& processes;
  os::Clock& clock;
  launcher::CoreVerifier& verifier;
};

// Terminates the process a GUI instance names as its stale core, but only once it is proved to
// be the service's own core: the same creation time before and after its executable was hashed,
// the claimed path (after normalize_image_path), the file at that path being the very file the
// process runs (held, so that it stays so, and hashed through the hold), and the expected
// digest. A process that cannot be examined is never terminated. Waits at most about `budget`;
// the slot lock is not held.
StaleCoreDisposition reclaim_stale_core(const ReclaimDeps& deps, const CoreIdentity& identity,
                                        std::chrono::steady_clock::duration budget);

}  // namespace velaxis::process_identity
