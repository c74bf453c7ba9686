#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "launcher/core_child.h"
#include "os/clock.h"
#include "os/process_identity.h"
#include "os/processes.h"
#include "process_identity/liveness.h"
#include "process_identity/termination_outcome.h"
#include "slot/generation_ledger.h"
#include "slot/slot_owner.h"
#include "slot/slot_snapshot.h"

namespace velaxis::slot {

// The owner as examine_slot copies it, with the liveness of its GUI process at that moment.
struct OwnerView {
  std::string session_id;
  os::ProcessIdentity owner_process;
  std::uint64_t generation = 0;
  process_identity::ProcessLiveness owner_liveness = process_identity::ProcessLiveness::unknown;

  friend bool operator==(const OwnerView&, const OwnerView&) = default;
};

// The slot as one requesting GUI process sees it; a copy, valid only for a decision taken under
// the same lock.
struct SlotView {
  bool child_live = false;
  std::optional<OwnerView> owner;
  LedgerEntry ledger_entry;  // zeros when the requester has none

  friend bool operator==(const SlotView&, const SlotView&) = default;
};

class LockedSlot;

// The one core in the service's care: the child it started and has not released, the owner
// that started it through owner-start, and the generations each GUI process has shown. One lock
// guards all of it; only the slot lock is ever held across waits (terminations, and the
// version-1 requests' wait for the old core). The composition root makes one for the process;
// a core still running when the service stops is left running.
class CoreSlot {
 public:
  CoreSlot(os::Processes& processes, os::Clock& clock) : processes_(processes), clock_(clock) {}
  CoreSlot(const CoreSlot&) = delete;
  CoreSlot& operator=(const CoreSlot&) = delete;

  // Exclusive access until the LockedSlot is released or destroyed.
  LockedSlot lock_slot();

  // The slot if its lock is free now; nothing when someone holds it. Never waits: the slot lock
  // is held across waits (terminations, a version-1 stop's wait for its core).
  std::optional<LockedSlot> try_lock_slot();

 private:
  friend class LockedSlot;

  os::Processes& processes_;
  os::Clock& clock_;
  std::mutex mutex_;
  std::optional<launcher::CoreChild> child_;
  std::optional<SlotOwner> owner_;
  GenerationLedger generations_;
};

// The slot while its lock is held. Move-only; the lock goes with release() or destruction.
class LockedSlot {
 public:
  LockedSlot(LockedSlot&&) noexcept = default;
  LockedSlot& operator=(LockedSlot&&) noexcept = default;

  std::optional<launcher::CoreChild>& child() { return slot_->child_; }
  std::optional<SlotOwner>& owner() { return slot_->owner_; }
  GenerationLedger& generations() { return slot_->generations_; }
  os::Processes& processes() { return slot_->processes_; }
  os::Clock& clock() { return slot_->clock_; }

  void release() { lock_.unlock(); }

 private:
  friend class CoreSlot;
  explicit LockedSlot(CoreSlot& slot) : slot_(&slot), lock_(slot.mutex_) {}
  LockedSlot(CoreSlot& slot, std::unique_lock<std::mutex> lock) : slot_(&slot), lock_(std::move(lock)) {}

  CoreSlot* slot_;
  std::unique_lock<std::mutex> lock_;
};

// The non-waiting exit test of the child: false when there is no child or it has exited; true
// while it runs and also when the test fails.
bool child_is_live(LockedSlot& slot);

// Releases the child (closes its handles; the process is not stopped) and removes the owner.
// The ledger stays.
void clear_slot(LockedSlot& slot);

// The slot for one requester; checks the owner's liveness while the lock is held (never waits).
SlotView examine_slot(LockedSlot& slot, os::ProcessIdentity requester);

// "owned", "ownerlessChild" or "empty"; never "notExamined".
SlotSnapshot snapshot_slot(LockedSlot& slot);

// Raises the process's generations in the ledger; a new process on a full ledger prunes it,
// checking liveness under the lock.
void record_generation(LockedSlot& slot, os::ProcessIdentity gui, std::uint64_t generation, GenerationMark mark);

// Takes the child out and terminates it within `budget`. A confirmed exit releases it; any other
// outcome puts it back unchanged, so that a later request can try again. Absent when there was
// no child.
std::optional<process_identity::TerminationOutcome> take_and_terminate_child(
    LockedSlot& slot, std::chrono::steady_clock::duration budget);

}  // namespace velaxis::slot
