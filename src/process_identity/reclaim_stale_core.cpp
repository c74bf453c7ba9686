#include "process_identity/reclaim_stale_core.h"

#include <algorithm>

#include "os/clock.h"
#include "process_identity/image_path.h"
#include "process_identity/liveness.h"
#include "process_identity/terminate_child.h"

namespace velaxis::process_identity {

std::string_view to_string(StaleCoreDisposition disposition) noexcept {
  switch (disposition) {
    case StaleCoreDisposition::reclaimed: return "reclaimed";
    case StaleCoreDisposition::notFound: return "notFound";
    case StaleCoreDisposition::notOurCore: return "notOurCore";
    case StaleCoreDisposition::unverifiable: return "unverifiable";
    case StaleCoreDisposition::exitNotConfirmed: return "exitNotConfirmed";
  }
  return "unverifiable";
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFullAccess = os::ProcessAccess::synchronize | os::ProcessAccess::query_limited |
                             os::ProcessAccess::terminate;
constexpr auto kWatchAccess = os::ProcessAccess::synchronize | os::ProcessAccess::query_limited;

class Reclaim {
 public:
  Reclaim(const ReclaimDeps& deps, const CoreIdentity& identity, Clock::time_point deadline)
      : deps_(deps), identity_(identity), deadline_(deadline) {}

  StaleCoreDisposition run() {
    if (deps_.verifier.expected_digest().empty()) return StaleCoreDisposition::unverifiable;

    auto opened = deps_.processes.open(identity_.process.pid, kFullAccess);
    if (!opened) opened = deps_.processes.open(identity_.process.pid, kWatchAccess);
    if (!opened) {
      return check_liveness(deps_.processes, identity_.process) == ProcessLiveness::gone
                 ? StaleCoreDisposition::notFound
                 : StaleCoreDisposition::unverifiable;
    }
    // The handle closes on every return below, with `opened`.
    const os::ProcessHandle& process = *opened;

    const auto created = process_creation_time(deps_.processes, process);
    if (!created) return unidentifiable(process);
    if (*created != identity_.process.start_time) return StaleCoreDisposition::notFound;
    if (!has(process.access(), os::ProcessAccess::terminate)) return unidentifiable(process);

    auto image = deps_.processes.image_path(process);
    if (!image) return unidentifiable(process);
    if (normalize_image_path(*image) != normalize_image_path(identity_.canonical_path)) {
      return StaleCoreDisposition::notOurCore;
    }

    // The file as the system names it, not its normalised form: that is only for comparing.
    // N.B. Held from before it is hashed until the end (the hold checks the path before it opens
    // anything): the path cannot come to name another file while this one is hashed and
    // compared, and the hash reads the held handle.
    const auto hashed = deps_.verifier.hold_and_hash(*image, remaining());
    if (hashed.outcome.kind != launcher::HashOutcome::Kind::digest || !hashed.held) return unidentifiable(process);
    if (!deps_.verifier.digest_matches(hashed.outcome.digest)) return StaleCoreDisposition::notOurCore;

    // The process runs the file it was started from, and that file may since have been renamed
    // and another (the genuine core, say) put at its path: only the very file it runs vouches
    // for it. Where that cannot be told, the process cannot be identified.
    const auto running = deps_.processes.image_identity(process);
    const auto at_path = hashed.held->file().identity();
    if (!running || !at_path || *running != *at_path) return unidentifiable(process);

    // N.B. The pid may have been reused while the hash ran: the creation time must still be the
    // one that was checked before it.
    const auto created_again = process_creation_time(deps_.processes, process);
    if (!created_again || *created_again != *created) return unidentifiable(process);

    return terminate(process);
  }

 private:
  Clock::duration remaining() const { return os::remaining(deps_.clock, deadline_); }

  StaleCoreDisposition terminate(const os::ProcessHandle& process) {
    if (!deps_.processes.terminate(process, kTerminationExitCode)) {
      return wait_for_exit_until(deps_.processes, deps_.clock, process, deadline_)
                 ? StaleCoreDisposition::notFound
                 : StaleCoreDisposition::exitNotConfirmed;
    }
    const auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(remaining()),
                                 kReclaimExitWaitMin, kReclaimExitWaitMax);
    auto waited = deps_.processes.wait(process, wait);
    return waited && *waited == os::WaitOutcome::exited ? StaleCoreDisposition::reclaimed
                                                        : StaleCoreDisposition::exitNotConfirmed;
  }

  // Identification is impossible: the process is left alone, and only its own exit before the
  // deadline settles the question.
  StaleCoreDisposition unidentifiable(const os::ProcessHandle& process) {
    return wait_for_exit_until(deps_.processes, deps_.clock, process, deadline_) ? StaleCoreDisposition::notFound
                                                                                  : StaleCoreDisposition::unverifiable;
  }

  const ReclaimDeps& deps_;
  const CoreIdentity& identity_;
  const Clock::time_point deadline_;
};

}  // namespace

StaleCoreDisposition reclaim_stale_core(const ReclaimDeps& deps, const CoreIdentity& identity,
                                        Clock::duration budget) {
  return Reclaim(deps, identity, os::deadline_after(deps.clock.monotonic_now(), budget)).run();
}

}  // namespace velaxis::process_identity
