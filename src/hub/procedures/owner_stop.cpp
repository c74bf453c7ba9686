/*
 * Handles a request to stop the core. The epoch is checked first without the lock; then, under the
 * slot lock, the generation is retired and the slot is compared with the requester. That leads to
 * terminating the requester's own core, reclaiming a named core when the slot is empty, or
 * refusing. Each path builds its answer and hands it to one closing step that logs the decision
 * record.
 */
#include "hub/procedures/owner_stop.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "hub/procedures/decision_record.h"
#include "process_identity/reclaim_stale_core.h"

namespace velaxis::hub {

namespace {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using os::remaining;
using process_identity::StaleCoreDisposition;

bool requester_owns(const std::optional<slot::SlotOwner>& owner, const OwnerStopParams& request) {
  return owner && owner->session_id == request.session_id && owner->owner_process == request.owner_process();
}

OwnerStatus reclaim_status(StaleCoreDisposition disposition) {
  switch (disposition) {
    case StaleCoreDisposition::reclaimed: return OwnerStatus::reclaimed;
    case StaleCoreDisposition::notFound: return OwnerStatus::notRunning;
    case StaleCoreDisposition::notOurCore:
    case StaleCoreDisposition::unverifiable:
    case StaleCoreDisposition::exitNotConfirmed: return OwnerStatus::failed;
  }
  return OwnerStatus::failed;
}

}  // namespace

OwnerAnswer owner_stop(const OwnerDeps& deps, const OwnerStopParams& request) {
  // Fixed before the lock is taken, so time spent waiting for the slot shortens the budgets below.
  const auto deadline = deps.clock.monotonic_now() + kOwnerStopDeadline;
  const auto epoch = deps.epoch;
  DecisionRecord record{
      .route = "owner-stop",
      .session_id = request.session_id,
      .owner_pid = request.owner_pid,
      .owner_start_time = request.owner_start_time,
      .generation = request.owner_generation,
      .boot_epoch = epoch,
  };
  // Fills in what the paths decide and logs it. Callers that hold the slot release it first, so
  // the log is written outside the lock.
  const auto finish = [&](std::string_view decision, OwnerAnswer answer, slot::SlotSnapshot snapshot) {
    record.decision = decision;
    record.status = answer.status;
    record.reason = answer.reason;
    record.slot = std::move(snapshot);
    log_owner_decision(deps.log, record);
    return answer;
  };
  // Only a reclaim shows its reason in the reply; the record names every reason.
  const auto answer = [epoch](OwnerStatus status, std::optional<AnswerReason> reason = std::nullopt,
                              ReasonInReply shown = ReasonInReply::omitted) {
    return OwnerAnswer{.status = status, .helper_boot_epoch = epoch, .reason = reason, .reason_in_reply = shown};
  };

  // Returns before the ledger is touched: a generation sent for another epoch must not retire
  // anything in this one.
  if (request.expected_helper_boot_epoch != epoch) {
    return finish("EpochMismatch", answer(OwnerStatus::epochMismatch), slot::SlotNotExamined{});
  }

  auto slot = deps.slot.lock_slot();
  const auto view = slot::examine_slot(slot, request.owner_process());
  // Comes before the ownership test, so even a stop that ends in Mismatch or NotRunning retires
  // its generation, and arbitrate_owner_start then finds a start with that generation stale.
  slot::record_generation(slot, request.owner_process(), request.owner_generation, slot::GenerationMark::retired);

  if (requester_owns(slot.owner(), request)) {
    if (slot.child()) {
      // The floor wins over the deadline: with 100 ms left the termination still gets 300 ms, and
      // with 1550 ms left it gets 1500.
      const auto budget = std::clamp<Duration>(remaining(deps.clock, deadline), kOwnerStopBudgetMin, kOwnerStopBudgetMax);
      record.stop = slot::take_and_terminate_child(slot, budget);
    }
    // A core that would not die stays with its owner; the client may try again.
    const bool confirmed =
        !record.stop || record.stop->terminal.kind == process_identity::Terminal::Kind::confirmedExit;
    if (confirmed) slot.owner().reset();
    // Taken while the lock is still held, so the record shows the slot as this request left it.
    auto snapshot = slot::snapshot_slot(slot);
    slot.release();
    if (!confirmed) {
      return finish("Stop", answer(OwnerStatus::failed, OwnerReason::terminateNotConfirmed), std::move(snapshot));
    }
    return finish("Stop", answer(OwnerStatus::stopped), std::move(snapshot));
  }

  // An ownerless core that still runs does not enter here; it falls through to Mismatch.
  if (!slot.owner() && !view.child_live) {
    if (!request.core) {
      auto snapshot = slot::snapshot_slot(slot);
      slot.release();
      return finish("NotRunning", answer(OwnerStatus::notRunning), std::move(snapshot));
    }
    // N.B. Reclaimed without the slot lock: a concurrent owner-start may fill the slot meanwhile,
    // which is why the record reports the slot as it was decided on, "empty".
    slot.release();
    // No floor here, unlike the termination above: with 900 ms left the reclaim gets 900, and
    // never more than 1200.
    const auto disposition = process_identity::reclaim_stale_core(
        process_identity::ReclaimDeps{deps.processes, deps.clock, deps.verifier}, *request.core,
        std::min<Duration>(remaining(deps.clock, deadline), kOwnerStopReclaimBudget));
    return finish("Reclaim", answer(reclaim_status(disposition), disposition, ReasonInReply::shown), slot::SlotEmpty{});
  }

  auto snapshot = slot::snapshot_slot(slot);
  slot.release();
  return finish("Mismatch", answer(OwnerStatus::mismatch), std::move(snapshot));
}

}  // namespace velaxis::hub
