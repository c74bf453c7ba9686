#include "hub/procedures/owner_start.h"

#include <algorithm>
#include <expected>
#include <memory>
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
using os::remaining;
using process_identity::StaleCoreDisposition;

constexpr std::string_view kRoute = "owner-start";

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
  std::optional<process_identity::TerminationOutcome> identity_unavailable;
};

// What the arbitration under the lock led to, with what it recorded on the way.
struct Attempt {
  std::optional<OwnerAnswer> refusal;  // absent: the new core started
  std::optional<process_identity::TerminationOutcome> takeover;
  SpawnResult spawn;
};

// One request's work and what it has recorded so far. Each step either hands the next what it
// guarantees or ends the request with its answer.
class OwnerStart {
 public:
  OwnerStart(const OwnerDeps& deps, const OwnerStartParams& request)
      : deps_(deps),
        request_(request),
        deadline_(deps.clock.monotonic_now() + kOwnerStartDeadline),
        stale_(request.stale_core ? StaleCore::named : StaleCore::notNamed) {}

  OwnerAnswer run();

 private:
  using HeldCore = std::shared_ptr<const launcher::HeldExecutable>;

  OwnerAnswer epoch_mismatch();
  bool requester_alive();
  // The hold and the digest, then the folders: the held file is the genuine core and may run
  // from where it is, or the request is refused.
  std::expected<HeldCore, OwnerAnswer> hold_genuine_core();
  // The first arbitration, which records the requester's generation.
  OwnerStartDecision first_arbitration();
  StaleCoreDisposition reclaim_if_replacing(OwnerStartDecision first);
  // The second arbitration, the one that counts, and what it decided, under one lock.
  OwnerAnswer arbitrate_and_act(HeldCore held, StaleCoreDisposition disposition);
  // The answer of a decision that leaves the slot as it is; nothing for one that may start a core.
  std::optional<OwnerAnswer> refusal_without_spawn(OwnerStartDecision decision) const;
  // The steps of a decision that replaces the slot's core; each runs with the slot locked.
  std::optional<OwnerAnswer> take_over(slot::LockedSlot& slot, Attempt& attempt);
  std::optional<OwnerAnswer> stale_core_blocks(StaleCoreDisposition disposition) const;
  SpawnResult spawn_for_owner(const launcher::HeldExecutable& held, const std::string& canonical_path);
  std::optional<OwnerAnswer> spawn_refusal(const SpawnResult& spawn) const;
  void settle_owner(slot::LockedSlot& slot, OwnerStartDecision decision, SpawnResult& spawn);

  // The refusal says what the slot holds. Its record shows the status and reason alone, so a
  // refusal may add its own member to the answer afterwards.
  OwnerAnswer refuse_before_slot(OwnerReason reason);
  OwnerAnswer refuse_digest(OwnerReason reason, std::string digest);
  OwnerAnswer failed(OwnerStatus status, AnswerReason reason, const std::optional<DecisionSpawnError>& error) const;
  OwnerAnswer started(const CoreIdentity& core, bool idempotent) const;
  void log_decision(std::string_view decision, const OwnerAnswer& answer, slot::SlotSnapshot snapshot,
                    const std::optional<process_identity::TerminationOutcome>& takeover,
                    const std::optional<process_identity::TerminationOutcome>& identity_unavailable,
                    const std::optional<DecisionSpawnError>& spawn_error);

  const OwnerDeps& deps_;
  const OwnerStartParams& request_;
  const TimePoint deadline_;
  const StaleCore stale_;
};

OwnerAnswer OwnerStart::run() {
  if (request_.expected_helper_boot_epoch != deps_.epoch) return epoch_mismatch();
  if (!requester_alive()) return refuse_before_slot(OwnerReason::requesterNotAlive);
  auto held = hold_genuine_core();
  if (!held) return std::move(held.error());
  const auto disposition = reclaim_if_replacing(first_arbitration());
  return arbitrate_and_act(std::move(*held), disposition);
}

OwnerAnswer OwnerStart::epoch_mismatch() {
  const OwnerAnswer answer{.status = OwnerStatus::epochMismatch, .helper_boot_epoch = deps_.epoch};
  log_decision(to_string(OwnerStartDecision::EpochMismatch), answer, slot::SlotNotExamined{}, std::nullopt,
               std::nullopt, std::nullopt);
  return answer;
}

bool OwnerStart::requester_alive() {
  return process_identity::check_liveness(deps_.processes, request_.owner_process()) ==
         process_identity::ProcessLiveness::alive;
}

std::expected<OwnerStart::HeldCore, OwnerAnswer> OwnerStart::hold_genuine_core() {
  // The hold and the digest, without the slot lock, on the hash's own thread: the open counts
  // against the budget as much as the reads. The digest is of the held file itself, and the
  // hold, shared with any request that joined the same job, lasts until the spawn.
  // N.B. Held from before the digest is computed until the new process exists: nobody can
  // write, delete or rename the file meanwhile, so the file that was verified is the one that
  // runs, and the process is created from this handle's final path.
  auto held_hash = deps_.verifier.hold_and_hash(
      request_.path, std::min<Duration>(remaining(deps_.clock, deadline_), kOwnerStartHashBudget));
  const auto& hash = held_hash.outcome;
  switch (hash.kind) {
    case launcher::HashOutcome::Kind::deadline_exceeded:
      deps_.log.write(kHashDeadlineLine);
      return std::unexpected(refuse_digest(OwnerReason::hashDeadlineExceeded, ""));
    case launcher::HashOutcome::Kind::io_error:
      return std::unexpected(refuse_digest(OwnerReason::hashIoError, ""));
    case launcher::HashOutcome::Kind::digest:
      if (!deps_.verifier.digest_matches(hash.digest)) {
        return std::unexpected(refuse_digest(OwnerReason::hashMismatch, hash.digest));
      }
      break;
  }
  // The genuine core loads DLLs from its folder: it never runs where another account could put one.
  if (auto refusal = deps_.verifier.folder_refusal(*held_hash.held)) {
    deps_.log.write("[ipc-out] [w4b] owner-start: " + *refusal);
    auto refused = refuse_before_slot(OwnerReason::coreFolderUnsafe);
    refused.error = ErrorMember{std::move(*refusal)};
    return std::unexpected(std::move(refused));
  }
  return std::move(held_hash.held);
}

OwnerStartDecision OwnerStart::first_arbitration() {
  auto slot = deps_.slot.lock_slot();
  const auto first =
      arbitrate_owner_start(slot::examine_slot(slot, request_.owner_process()), request_, deps_.epoch);
  slot::record_generation(slot, request_.owner_process(), request_.owner_generation, slot::GenerationMark::seen);
  return first;
}

StaleCoreDisposition OwnerStart::reclaim_if_replacing(OwnerStartDecision first) {
  if (stale_ == StaleCore::notNamed || !replaces_core(first)) return StaleCoreDisposition::unverifiable;
  return process_identity::reclaim_stale_core(
      process_identity::ReclaimDeps{deps_.processes, deps_.clock, deps_.verifier}, *request_.stale_core,
      std::min<Duration>(remaining(deps_.clock, deadline_), kOwnerStartReclaimBudget));
}

OwnerAnswer OwnerStart::arbitrate_and_act(HeldCore held, StaleCoreDisposition disposition) {
  // The second arbitration is the one that counts: the slot may have changed meanwhile. The lock
  // stays until the answer is built.
  auto slot = deps_.slot.lock_slot();
  const auto view = slot::examine_slot(slot, request_.owner_process());
  const auto decision = arbitrate_owner_start(view, request_, deps_.epoch);
  std::string canonical_path = request_.path;
  if (auto final_path = held->file().final_path()) canonical_path = std::move(*final_path);

  if (decision == OwnerStartDecision::IdempotentCurrent) return started(slot.owner()->core, true);
  Attempt attempt;
  attempt.refusal = refusal_without_spawn(decision);
  if (!attempt.refusal && (decision == OwnerStartDecision::TakeOver || decision == OwnerStartDecision::ReplaceV1)) {
    attempt.refusal = take_over(slot, attempt);
  }
  if (!attempt.refusal) attempt.refusal = stale_core_blocks(disposition);
  if (!attempt.refusal) {
    attempt.spawn = spawn_for_owner(*held, canonical_path);
    held.reset();
    attempt.refusal = spawn_refusal(attempt.spawn);
  }

  settle_owner(slot, decision, attempt.spawn);
  if (!attempt.refusal) return started(*attempt.spawn.identity, false);
  auto snapshot = slot::snapshot_slot(slot);
  slot.release();
  log_decision(to_string(decision), *attempt.refusal, std::move(snapshot), attempt.takeover,
               attempt.spawn.identity_unavailable, attempt.spawn.error);
  return std::move(*attempt.refusal);
}

std::optional<OwnerAnswer> OwnerStart::refusal_without_spawn(OwnerStartDecision decision) const {
  const auto epoch = deps_.epoch;
  switch (decision) {
    case OwnerStartDecision::EpochMismatch:
      return OwnerAnswer{.status = OwnerStatus::epochMismatch, .helper_boot_epoch = epoch};
    case OwnerStartDecision::StaleRejected: return answer_with_reason(OwnerStatus::staleRejected, epoch, std::nullopt);
    case OwnerStartDecision::StructuralReject:
      return answer_with_reason(OwnerStatus::staleRejected, epoch, OwnerReason::sameGenerationDifferentSession);
    case OwnerStartDecision::Busy: return OwnerAnswer{.status = OwnerStatus::busy, .helper_boot_epoch = epoch};
    case OwnerStartDecision::IdempotentCurrent:
    case OwnerStartDecision::Spawn:
    case OwnerStartDecision::TakeOver:
    case OwnerStartDecision::ReplaceV1: break;
  }
  return std::nullopt;
}

std::optional<OwnerAnswer> OwnerStart::take_over(slot::LockedSlot& slot, Attempt& attempt) {
  if (slot.child()) {
    attempt.takeover = slot::take_and_terminate_child(
        slot, std::min<Duration>(remaining(deps_.clock, deadline_), kOwnerStartTakeoverBudget));
  }
  if (attempt.takeover && attempt.takeover->terminal.kind != process_identity::Terminal::Kind::confirmedExit) {
    return failed(OwnerStatus::failedSlotOccupied, OwnerReason::terminateNotConfirmed, std::nullopt);
  }
  return std::nullopt;
}

// The spawn gate: a named stale core that is still there (or could not be examined) blocks the
// start, even after a superseded core was terminated.
std::optional<OwnerAnswer> OwnerStart::stale_core_blocks(StaleCoreDisposition disposition) const {
  if (stale_ == StaleCore::notNamed || disposition == StaleCoreDisposition::reclaimed ||
      disposition == StaleCoreDisposition::notFound) {
    return std::nullopt;
  }
  return failed(OwnerStatus::failedSlotOccupied, disposition, std::nullopt);
}

SpawnResult OwnerStart::spawn_for_owner(const launcher::HeldExecutable& held, const std::string& canonical_path) {
  SpawnResult result;
  if (!requester_alive()) {
    result.error = DecisionSpawnError{"requesterExitedBeforeSpawn", std::nullopt, std::nullopt};
    return result;
  }
  const auto t0 = deps_.clock.monotonic_now();
  if (t0 >= deadline_) {
    result.error = DecisionSpawnError{"deadlineExceededBeforeSpawn", std::nullopt, std::nullopt};
    return result;
  }
  auto spawned = launcher::spawn_core(deps_.processes, held, request_.arg);
  const auto spawn_ms = whole_ms(deps_.clock.monotonic_now() - t0);
  if (!spawned) {
    result.error = DecisionSpawnError{std::move(spawned.error().text), spawned.error().os_code, spawn_ms};
    return result;
  }
  auto child = std::move(*spawned);
  const auto pid = deps_.processes.process_id(child.process);
  const auto creation = process_identity::process_creation_time(deps_.processes, child.process);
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
  result.identity_unavailable = process_identity::terminate_child(deps_.processes, deps_.clock, child.process, budget);
  if (result.identity_unavailable->terminal.kind == process_identity::Terminal::Kind::confirmedExit) {
    result.kind = SpawnResult::Kind::identityUnavailableReleased;
  } else {
    result.kind = SpawnResult::Kind::identityUnavailableKept;
    result.child = std::move(child);
  }
  return result;
}

std::optional<OwnerAnswer> OwnerStart::spawn_refusal(const SpawnResult& spawn) const {
  switch (spawn.kind) {
    case SpawnResult::Kind::started: break;
    case SpawnResult::Kind::spawnFailed:
      return failed(OwnerStatus::failedSlotEmpty, OwnerReason::spawnFailed, spawn.error);
    case SpawnResult::Kind::identityUnavailableReleased:
      return failed(OwnerStatus::failedSlotEmpty, OwnerReason::spawnIdentityUnavailable, spawn.error);
    case SpawnResult::Kind::identityUnavailableKept:
      return failed(OwnerStatus::failedSlotOccupied, OwnerReason::spawnIdentityUnavailable, spawn.error);
  }
  return std::nullopt;
}

// The slot after the attempt: a new child goes in (the previous one has exited or was
// terminated, and releasing it closes its handles); a replacing decision that leaves no other
// core retires the previous owner; a started core gets the requester as its owner.
void OwnerStart::settle_owner(slot::LockedSlot& slot, OwnerStartDecision decision, SpawnResult& spawn) {
  const bool stored = spawn.child.has_value();
  if (stored) slot.child() = std::move(spawn.child);
  if (replaces_core(decision) && (stored || !slot.child())) {
    if (auto previous = std::exchange(slot.owner(), std::nullopt)) {
      slot::record_generation(slot, previous->owner_process, previous->generation, slot::GenerationMark::retired);
    }
  }
  if (spawn.kind == SpawnResult::Kind::started) {
    slot.owner() =
        slot::SlotOwner{request_.session_id, *spawn.identity, request_.owner_process(), request_.owner_generation};
  }
}

OwnerAnswer OwnerStart::refuse_before_slot(OwnerReason reason) {
  auto slot = deps_.slot.lock_slot();
  const auto view = slot::examine_slot(slot, request_.owner_process());
  auto snapshot = slot::snapshot_slot(slot);
  slot.release();
  auto answer = pre_slot_refusal(view.child_live ? CoreInSlot::running : CoreInSlot::none, stale_, reason, deps_.epoch);
  log_decision(kPreSlotRefusal, answer, std::move(snapshot), std::nullopt, std::nullopt, std::nullopt);
  return answer;
}

OwnerAnswer OwnerStart::refuse_digest(OwnerReason reason, std::string digest) {
  auto refused = refuse_before_slot(reason);
  refused.actual_sha256 = std::move(digest);
  return refused;
}

OwnerAnswer OwnerStart::failed(OwnerStatus status, AnswerReason reason,
                               const std::optional<DecisionSpawnError>& error) const {
  auto answer = answer_with_reason(status, deps_.epoch, reason);
  answer.error = ErrorMember{error ? std::optional(error->message) : std::nullopt};
  if (status == OwnerStatus::failedSlotEmpty && error) answer.os_error_code = error->os_code;
  return answer;
}

OwnerAnswer OwnerStart::started(const CoreIdentity& core, bool idempotent) const {
  return OwnerAnswer{.status = OwnerStatus::started,
                     .helper_boot_epoch = deps_.epoch,
                     .started = StartedCore{core, idempotent, request_.session_id}};
}

void OwnerStart::log_decision(std::string_view decision, const OwnerAnswer& answer, slot::SlotSnapshot snapshot,
                              const std::optional<process_identity::TerminationOutcome>& takeover,
                              const std::optional<process_identity::TerminationOutcome>& identity_unavailable,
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

}  // namespace

OwnerAnswer owner_start(const OwnerDeps& deps, const OwnerStartParams& request) {
  return OwnerStart(deps, request).run();
}

}  // namespace velaxis::hub
