/*
 * Operates on the core slot: its child process, its owner record and the ledger of generations.
 * The free functions take a LockedSlot, so a caller first gets one from lock_slot or try_lock_slot
 * and can then combine several steps under one hold of the lock.
 */
#include "slot/core_slot.h"

#include <utility>

#include "process_identity/terminate_child.h"
#include "slot/session_prefix.h"

namespace velaxis::slot {

LockedSlot CoreSlot::lock_slot() { return LockedSlot(*this); }

std::optional<LockedSlot> CoreSlot::try_lock_slot() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  // The held lock moves into the LockedSlot, so the slot is not released in between.
  return LockedSlot(*this, std::move(lock));
}

// False for an empty slot; otherwise the child counts as gone only when try_wait succeeds and
// yields an exit value.
bool child_is_live(LockedSlot& slot) {
  auto& child = slot.child();
  if (!child) return false;
  auto exited = slot.processes().try_wait(child->process);
  // A test that fails proves nothing: the child may still run.
  return !exited || !exited->has_value();
}

void clear_slot(LockedSlot& slot) {
  slot.child().reset();
  slot.owner().reset();
}

SlotView examine_slot(LockedSlot& slot, os::ProcessIdentity requester) {
  SlotView view;
  view.child_live = child_is_live(slot);
  if (const auto& owner = slot.owner()) {
    view.owner = OwnerView{
        .session_id = owner->session_id,
        .owner_process = owner->owner_process,
        .generation = owner->generation,
        .owner_liveness = process_identity::check_liveness(slot.processes(), owner->owner_process),
    };
  }
  // A requester with no entry in the ledger gets a default LedgerEntry.
  view.ledger_entry = slot.generations().find(requester).value_or(LedgerEntry{});
  return view;
}

// The owner is looked at first, so a child is reported as ownerless only when no owner is
// recorded. Liveness is not checked here: a child that has exited still shows until the slot is
// cleared.
SlotSnapshot snapshot_slot(LockedSlot& slot) {
  if (const auto& owner = slot.owner()) {
    return SlotOwned{
        .owner_pid = owner->owner_process.pid,
        .owner_start_time = owner->owner_process.start_time,
        .session_prefix = session_prefix(owner->session_id),
        .generation = owner->generation,
        .core_pid = owner->core.process.pid,
        .core_start_time = owner->core.process.start_time,
    };
  }
  if (const auto& child = slot.child()) {
    // A pid of 0 means the child's process id could not be read.
    return SlotOwnerlessChild{slot.processes().process_id(child->process).value_or(0)};
  }
  return SlotEmpty{};
}

void record_generation(LockedSlot& slot, os::ProcessIdentity gui, std::uint64_t generation, GenerationMark mark) {
  auto& processes = slot.processes();
  slot.generations().record(gui, generation, mark, [&processes](os::ProcessIdentity process) {
    return process_identity::check_liveness(processes, process);
  });
}

// Returns nullopt when there is no child. The owner record stays even after a confirmed exit;
// clear_slot is what removes it.
std::optional<process_identity::TerminationOutcome> take_and_terminate_child(
    LockedSlot& slot, std::chrono::steady_clock::duration budget) {
  auto child = std::exchange(slot.child(), std::nullopt);
  if (!child) return std::nullopt;
  auto outcome = process_identity::terminate_child(slot.processes(), slot.clock(), child->process, budget);
  // On any outcome but a confirmed exit the child goes back unchanged, so that a later request
  // can try again; a confirmed one is released here, with `child`.
  if (outcome.terminal.kind != process_identity::Terminal::Kind::confirmedExit) slot.child() = std::move(child);
  return outcome;
}

}  // namespace velaxis::slot
