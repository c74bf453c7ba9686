#include "hub/procedures/owner_start.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "hub/procedures/decision_record.h"
#include "hub/procedures/owner_start_decision.h"
#include "launcher/held_executable.h"
#include "launcher/spawn.h"
#include "launcher/stderr_mirror.h"
#include "process_identity/liveness.h"
#include "process_identity/reclaim_stale_core.h"
#include "process_identity/terminate_child.h"

namespace velaxis::hub {

namespace {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using owner::StaleCoreDisposition;

constexpr std::string_view kRoute = "owner-start";

Duration remaining(os::Clock& clock, TimePoint deadline) {
  const auto now = clock.monotonic_now();
  return now >= deadline ? Duration::zero() : deadline - now;
}

std::uint64_t whole_ms(Duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// What spawn_for_owner came to, with what it recorded on the way.
struct SpawnResult {
  enum class Kind { started, spawnFailed, identityUnavailableReleased, identityUnavailableKept };
  Kind kind = Kind::spawnFailed;
  std::optional<launcher::CoreChild> child;  // started, identityUnavailableKept
  std::optional<CoreIdentity> identity;      // started
  std::optional<DecisionSpawnError> error;
  std::optional<owner::TerminationOutcome> identity_unavailable;
};

// One request's work and what it has recorded so far.
class OwnerStart {
 public:
  OwnerStart(const OwnerDeps& deps, const OwnerStartParams& request)
      : deps_(deps),
        request_(request),
        deadline_(deps.clock.monotonic_now() + kOwnerStartDeadline),
        stale_given_(request.stale_core.has_value()) {}

  OwnerAnswer run();

 private:
  // The refusal says what the slot holds. Its record shows the status and reason alone, so a
  // refusal may add its own member to the answer afterwards.
  OwnerAnswer refuse_before_slot(OwnerReason reason);
  OwnerAnswer refuse_digest(OwnerReason reason, std::string digest);
  // Runs with the slot locked by the caller.
  SpawnResult spawn_for_owner(const std::string& canonical_path);
  void log_decision(std::string_view decision, const OwnerAnswer& answer, SlotSnapshot snapshot,
                    const std::optional<owner::TerminationOutcome>& takeover,
                    const std::optional<owner::TerminationOutcome>& identity_unavailable,
                    const std::optional<DecisionSpawnError>& spawn_error);
  OwnerAnswer failed(OwnerStatus status, AnswerReason reason, const std::optional<DecisionSpawnError>& error);

  const OwnerDeps& deps_;
  const OwnerStartParams& request_;
  const TimePoint deadline_;
  const bool stale_given_;
  // N.B. Held from before the digest is computed until the new process exists: nobody can
  // write, delete or rename the file meanwhile, so the file that was verified is the one that
  // runs, and the process is created from this handle's final path.
  std::shared_ptr<const launcher::HeldExecutable> held_;
};

void OwnerStart::log_decision(std::string_view decision, const OwnerAnswer& answer, SlotSnapshot snapshot,
                              const std::optional<owner::TerminationOutcome>& takeover,
                              const std::optional<owner::TerminationOutcome>& identity_unavailable,
                              const std::optional<DecisionSpawnError>& spawn_error) {
  log_owner_decision(deps_.log, DecisionRecord{
                                    .route = kRoute,
                                    .decision = decision,
                                    .status = answer.status,
                                    .reason = answer.reason,
                                    .session_id = request_.session_id,
                                    .owner_pid = request_.owner_pid,
                                    .owner_start_time = request_.owner_start_time,
                                    .generation = request_.owner_generation,
                                    .boot_epoch = deps_.epoch,
                                    .takeover = takeover,
                                    .identity_unavailable = identity_unavailable,
                                    .stop = std::nullopt,
                                    .slot = std::move(snapshot),
                                    .spawn_error = spawn_error,
                                });
}

OwnerAnswer OwnerStart::refuse_before_slot(OwnerReason reason) {
  auto slot = deps_.slot.lock_slot();
  const auto view = examine_slot(slot, request_.owner_process());
  auto snapshot = snapshot_slot(slot);
  slot.release();
  auto answer = pre_slot_refusal(view.child_live ? CoreInSlot::running : CoreInSlot::none,
                                 stale_given_ ? StaleCore::named : StaleCore::notNamed, reason, deps_.epoch);
  log_decision(kPreSlotRefusal, answer, std::move(snapshot), std::nullopt, std::nullopt, std::nullopt);
  return answer;
}

OwnerAnswer OwnerStart::refuse_digest(OwnerReason reason, std::string digest) {
  auto refused = refuse_before_slot(reason);
  refused.actual_sha256 = std::move(digest);
  return refused;
}

OwnerAnswer OwnerStart::failed(OwnerStatus status, AnswerReason reason, const std::optional<DecisionSpawnError>& error) {
  auto answer = answer_with_reason(status, deps_.epoch, reason);
  answer.error = ErrorMember{error ? std::optional(error->message) : std::nullopt};
  if (status == OwnerStatus::failedSlotEmpty && error) answer.os_error_code = error->os_code;
  return answer;
}

SpawnResult OwnerStart::spawn_for_owner(const std::string& canonical_path) {
  SpawnResult result;
  if (owner::check_liveness(deps_.processes, request_.owner_process()) !=
      owner::ProcessLiveness::alive) {
    result.error = DecisionSpawnError{"requesterExitedBeforeSpawn", std::nullopt, std::nullopt};
    return result;
  }
  const auto t0 = deps_.clock.monotonic_now();
  if (t0 >= deadline_) {
    result.error = DecisionSpawnError{"deadlineExceededBeforeSpawn", std::nullopt, std::nullopt};
    return result;
  }
  auto spawned = launcher::spawn_core(deps_.processes, *held_, request_.arg);
  const auto spawn_ms = whole_ms(deps_.clock.monotonic_now() - t0);
  if (!spawned) {
    result.error = DecisionSpawnError{std::move(spawned.error().text), spawned.error().os_code, spawn_ms};
    return result;
  }
  auto child = std::move(*spawned);
  const auto pid = deps_.processes.process_id(child.process);
  const auto creation = owner::process_creation_time(deps_.processes, child.process);
  if (creation) {
    launcher::start_stderr_mirror(child, deps_.processes, deps_.clock, deps_.threads, deps_.log);
    result.kind = SpawnResult::Kind::started;
    result.identity = CoreIdentity{{pid ? *pid : 0, *creation}, canonical_path};
    result.child = std::move(child);
    return result;
  }
  // Not handed to the requester: without its creation time nobody could name it later.
  result.error = DecisionSpawnError{"spawnIdentityUnavailable", std::nullopt, spawn_ms};
  const auto budget = std::clamp<Duration>(remaining(deps_.clock, deadline_), kUnidentifiableCoreBudgetMin,
                                           kUnidentifiableCoreBudgetMax);
  result.identity_unavailable = owner::terminate_child(deps_.processes, deps_.clock, child.process, budget);
  if (result.identity_unavailable->terminal.kind == owner::Terminal::Kind::confirmedExit) {
    result.kind = SpawnResult::Kind::identityUnavailableReleased;
  } else {
    result.kind = SpawnResult::Kind::identityUnavailableKept;
    result.child = std::move(child);
  }
  return result;
}

OwnerAnswer OwnerStart::run() {
  const auto epoch = deps_.epoch;
  if (request_.expected_helper_boot_epoch != epoch) {
    const OwnerAnswer answer{.status = OwnerStatus::epochMismatch, .helper_boot_epoch = epoch};
    log_decision(to_string(OwnerStartDecision::EpochMismatch), answer, SlotNotExamined{}, std::nullopt, std::nullopt,
                 std::nullopt);
    return answer;
  }

  if (owner::check_liveness(deps_.processes, request_.owner_process()) !=
      owner::ProcessLiveness::alive) {
    return refuse_before_slot(OwnerReason::requesterNotAlive);
  }

  // The hold and the digest, without the slot lock, on the hash's own thread: the open counts
  // against the budget as much as the reads. The digest is of the held file itself, and the
  // hold, shared with any request that joined the same job, lasts until the spawn.
  auto held_hash = deps_.verifier.hold_and_hash(
      request_.path, std::min<Duration>(remaining(deps_.clock, deadline_), kOwnerStartHashBudget));
  const auto& hash = held_hash.outcome;
  held_ = std::move(held_hash.held);
  switch (hash.kind) {
    case launcher::HashOutcome::Kind::deadline_exceeded:
      deps_.log.log_line(std::string(kHashDeadlineLine));
      return refuse_digest(OwnerReason::hashDeadlineExceeded, "");
    case launcher::HashOutcome::Kind::io_error:
      return refuse_digest(OwnerReason::hashIoError, "");
    case launcher::HashOutcome::Kind::digest:
      if (!deps_.verifier.digest_matches(hash.digest)) {
        return refuse_digest(OwnerReason::hashMismatch, hash.digest);
      }
      break;
  }
  // The genuine core loads DLLs from its folder: it never runs where another account could put one.
  if (auto refusal = deps_.verifier.folder_refusal(*held_)) {
    deps_.log.log_line("[ipc-out] [w4b] owner-start: " + *refusal);
    auto refused = refuse_before_slot(OwnerReason::coreFolderUnsafe);
    refused.error = ErrorMember{std::move(*refusal)};
    return refused;
  }

  OwnerStartDecision first;
  {
    auto slot = deps_.slot.lock_slot();
    first = arbitrate_owner_start(examine_slot(slot, request_.owner_process()), request_, epoch);
    record_generation(slot, request_.owner_process(), request_.owner_generation, false);
  }

  auto disposition = StaleCoreDisposition::unverifiable;
  const bool replaces = first == OwnerStartDecision::Spawn || first == OwnerStartDecision::TakeOver ||
                        first == OwnerStartDecision::ReplaceV1;
  if (stale_given_ && replaces) {
    disposition = owner::reclaim_stale_core(
        owner::ReclaimDeps{deps_.processes, deps_.clock, deps_.verifier}, *request_.stale_core,
        std::min<Duration>(remaining(deps_.clock, deadline_), kOwnerStartReclaimBudget));
  }

  // The second arbitration is the one that counts: the slot may have changed meanwhile. The lock
  // stays until the answer is built.
  auto slot = deps_.slot.lock_slot();
  const auto view = examine_slot(slot, request_.owner_process());
  const auto decision = arbitrate_owner_start(view, request_, epoch);
  std::string canonical_path = request_.path;
  if (auto final_path = held_->file().final_path()) canonical_path = std::move(*final_path);

  std::optional<owner::TerminationOutcome> takeover;
  SpawnResult spawn;
  std::optional<OwnerAnswer> answer;
  switch (decision) {
    case OwnerStartDecision::EpochMismatch:
      answer = OwnerAnswer{.status = OwnerStatus::epochMismatch, .helper_boot_epoch = epoch};
      break;
    case OwnerStartDecision::StaleRejected:
      answer = answer_with_reason(OwnerStatus::staleRejected, epoch, std::nullopt);
      break;
    case OwnerStartDecision::StructuralReject:
      answer = answer_with_reason(OwnerStatus::staleRejected, epoch, OwnerReason::sameGenerationDifferentSession);
      break;
    case OwnerStartDecision::Busy:
      answer = OwnerAnswer{.status = OwnerStatus::busy, .helper_boot_epoch = epoch};
      break;
    case OwnerStartDecision::IdempotentCurrent: {
      return OwnerAnswer{.status = OwnerStatus::started,
                         .helper_boot_epoch = epoch,
                         .started = StartedCore{slot.owner()->core, true, request_.session_id}};
    }
    case OwnerStartDecision::TakeOver:
    case OwnerStartDecision::ReplaceV1:
      if (slot.child()) {
        takeover = take_and_terminate_child(
            slot, std::min<Duration>(remaining(deps_.clock, deadline_), kOwnerStartTakeoverBudget));
      }
      if (takeover && takeover->terminal.kind != owner::Terminal::Kind::confirmedExit) {
        answer = failed(OwnerStatus::failedSlotOccupied, OwnerReason::terminateNotConfirmed, std::nullopt);
      }
      break;
    case OwnerStartDecision::Spawn:
      break;
  }

  if (!answer) {
    // The spawn gate: a named stale core that is still there (or could not be examined) blocks
    // the start, even after a superseded core was terminated above.
    if (stale_given_ && disposition != StaleCoreDisposition::reclaimed &&
        disposition != StaleCoreDisposition::notFound) {
      answer = failed(OwnerStatus::failedSlotOccupied, disposition, std::nullopt);
    } else {
      spawn = spawn_for_owner(canonical_path);
      held_.reset();
      switch (spawn.kind) {
        case SpawnResult::Kind::started: break;
        case SpawnResult::Kind::spawnFailed:
          answer = failed(OwnerStatus::failedSlotEmpty, OwnerReason::spawnFailed, spawn.error);
          break;
        case SpawnResult::Kind::identityUnavailableReleased:
          answer = failed(OwnerStatus::failedSlotEmpty, OwnerReason::spawnIdentityUnavailable, spawn.error);
          break;
        case SpawnResult::Kind::identityUnavailableKept:
          answer = failed(OwnerStatus::failedSlotOccupied, OwnerReason::spawnIdentityUnavailable, spawn.error);
          break;
      }
    }
  }

  const bool stored = spawn.child.has_value();
  // The previous child has exited or was terminated above: releasing it closes its handles.
  if (stored) slot.child() = std::move(spawn.child);
  const bool replaced = decision == OwnerStartDecision::Spawn || decision == OwnerStartDecision::TakeOver ||
                        decision == OwnerStartDecision::ReplaceV1;
  if (replaced && (stored || !slot.child())) {
    if (auto previous = std::exchange(slot.owner(), std::nullopt)) {
      record_generation(slot, previous->owner_process, previous->generation, true);
    }
  }
  if (spawn.kind == SpawnResult::Kind::started) {
    slot.owner() = SlotOwner{request_.session_id, *spawn.identity, request_.owner_process(), request_.owner_generation};
    return OwnerAnswer{.status = OwnerStatus::started,
                       .helper_boot_epoch = epoch,
                       .started = StartedCore{*spawn.identity, false, request_.session_id}};
  }

  auto snapshot = snapshot_slot(slot);
  slot.release();
  log_decision(to_string(decision), *answer, std::move(snapshot), takeover, spawn.identity_unavailable, spawn.error);
  return std::move(*answer);
}

}  // namespace

OwnerAnswer owner_start(const OwnerDeps& deps, const OwnerStartParams& request) {
  return OwnerStart(deps, request).run();
}

}  // namespace velaxis::hub
