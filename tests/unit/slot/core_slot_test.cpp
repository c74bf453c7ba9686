/*
 * Exercises CoreSlot, which holds a child process, an owner record and a ledger of generations,
 * reached through the object that lock_slot returns. Tests fill the slot by assigning to child()
 * and owner() or by recording generations, then pass the locked object to the free functions under
 * test. FakeProcesses stands in for the operating system, so exits, failing queries and closed
 * handles can be arranged and counted. The slot is built from the two fakes, so the fixture
 * declares them before it.
 */
#include "slot/core_slot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/fake_clock.h"
#include "fakes/fake_processes.h"

namespace velaxis::slot {
namespace {

using namespace std::chrono_literals;
using fakes::FakeProcesses;

// Start time given to the fake GUI processes and repeated in owner records and ledger keys, so
// that they name the same process.
constexpr std::uint64_t kGuiStart = 133'400'000'000'000'000ULL;

// Ownership of the process, thread and stderr handles moves into the returned child.
launcher::CoreChild start_child(FakeProcesses& processes) {
  auto created = processes.create_with_stderr_pipe(R"(C:\core.exe)", R"("C:\core.exe" run)").value();
  return launcher::CoreChild{std::move(created.process), std::move(created.main_thread), std::move(created.stderr_read)};
}

std::uint32_t pid_of(FakeProcesses& processes, const launcher::CoreChild& child) {
  return processes.process_id(child.process).value();
}

class Slot : public ::testing::Test {
 protected:
  Slot() { processes.set_clock(&clock); }

  SlotOwner owner_record(std::uint32_t gui_pid, const launcher::CoreChild& child) {
    return SlotOwner{"0123456789abcdef", {pid_of(processes, child), FakeProcesses::kFirstCreationTime, "C:\\core.exe"},
                     gui_pid, kGuiStart, 7};
  }

  fakes::FakeClock clock;
  FakeProcesses processes;
  CoreSlot slot{processes, clock};
};

TEST_F(Slot, SnapshotReportsTheOwnerOrTheChildEvenAfterItExited) {
  auto locked = slot.lock_slot();
  EXPECT_EQ(snapshot_slot(locked), SlotSnapshot(SlotEmpty{}));

  locked.child() = start_child(processes);
  const auto core_pid = pid_of(processes, *locked.child());
  EXPECT_TRUE(child_is_live(locked));
  processes.exit_process(core_pid, 0);
  EXPECT_FALSE(child_is_live(locked));
  // An exit does not empty the slot: the child stays there, with its pid, until something clears
  // or replaces it.
  EXPECT_EQ(snapshot_slot(locked), SlotSnapshot(SlotOwnerlessChild{core_pid}));

  const auto gui = processes.add_process(kGuiStart, "C:\\gui.exe");
  locked.owner() = owner_record(gui, *locked.child());
  // An owner takes precedence over the bare child in the snapshot, even though the core has
  // exited. The owner's sixteen-character string is cut to its first eight, "01234567".
  EXPECT_EQ(snapshot_slot(locked),
            SlotSnapshot(SlotOwned{gui, kGuiStart, "01234567", 7, core_pid, FakeProcesses::kFirstCreationTime}));
}

TEST_F(Slot, AFailingExitTestCountsAsLiveAndAFailingPidQueryAsZero) {
  auto locked = slot.lock_slot();
  locked.child() = start_child(processes);
  // Read before the query is made to fail, because pid_of unwraps the result and would find no
  // value afterwards.
  const auto core_pid = pid_of(processes, *locked.child());
  processes.fail(FakeProcesses::Op::try_wait, core_pid, fakes::general_failure());
  processes.fail(FakeProcesses::Op::process_id, core_pid, fakes::general_failure());
  // A failed exit test does not prove an exit, so the child must still count as live.
  EXPECT_TRUE(child_is_live(locked));
  EXPECT_EQ(snapshot_slot(locked), SlotSnapshot(SlotOwnerlessChild{0}));
}

TEST_F(Slot, ExamineCopiesTheOwnerWithItsLivenessAndTheRequestersLedgerEntry) {
  auto locked = slot.lock_slot();
  locked.child() = start_child(processes);
  const auto gui = processes.add_process(kGuiStart, "C:\\gui.exe");
  locked.owner() = owner_record(gui, *locked.child());
  // Both marks are kept side by side under one key: seen 5 and retired 3 come back as
  // LedgerEntry{5, 3}.
  record_generation(locked, {500, 42}, 3, GenerationMark::retired);
  record_generation(locked, {500, 42}, 5, GenerationMark::seen);

  const SlotView seen = examine_slot(locked, {500, 42});
  EXPECT_TRUE(seen.child_live);
  EXPECT_EQ(seen.owner, (OwnerView{"0123456789abcdef", gui, kGuiStart, 7, process_identity::ProcessLiveness::alive}));
  EXPECT_EQ(seen.ledger_entry, (LedgerEntry{5, 3}));

  // The owner record stays in the slot when its process goes; only the liveness worked out by the
  // next examination changes.
  processes.forget_pid(gui);
  const SlotView later = examine_slot(locked, {500, 43});  // same pid, another process
  EXPECT_EQ(later.owner->owner_liveness, process_identity::ProcessLiveness::gone);
  EXPECT_EQ(later.ledger_entry, LedgerEntry{});
}

TEST_F(Slot, ARecordingThatPrunesChecksTheLivenessOfRealProcessKeys) {
  auto locked = slot.lock_slot();
  std::uint32_t first_gone = 0;
  // Sixteen running processes each get an entry, with start times that differ by `i`. One of them
  // then goes away, and the next recording adds a key and drops that one: 16 + 1 - 1 = 16.
  for (int i = 0; i < 16; ++i) {
    const auto pid = processes.add_process(kGuiStart + i, "C:\\gui.exe");
    if (i == 5) first_gone = pid;
    record_generation(locked, {pid, kGuiStart + i}, 1, GenerationMark::seen);
  }
  processes.forget_pid(first_gone);
  record_generation(locked, {9000, 1}, 1, GenerationMark::seen);  // never ran: gone itself, but it is the new key
  EXPECT_EQ(locked.generations().size(), 16u);
  EXPECT_FALSE(locked.generations().find({first_gone, kGuiStart + 5}));
  EXPECT_TRUE(locked.generations().find({9000, 1}));
}

TEST_F(Slot, ClearReleasesTheChildWithoutStoppingItAndKeepsTheLedger) {
  auto locked = slot.lock_slot();
  locked.child() = start_child(processes);
  const auto core_pid = pid_of(processes, *locked.child());
  locked.owner() = owner_record(4, *locked.child());
  record_generation(locked, {4, kGuiStart}, 7, GenerationMark::seen);
  // Counted while the child is still in the slot, so the drop after clearing is what the slot
  // itself held.
  const auto handles = processes.open_handles();

  clear_slot(locked);
  EXPECT_FALSE(locked.child());
  EXPECT_FALSE(locked.owner());
  EXPECT_TRUE(processes.is_running(core_pid));
  EXPECT_EQ(processes.open_handles(), handles - 2);  // process and thread handles closed
  EXPECT_EQ(locked.generations().size(), 1u);
}

TEST_F(Slot, TakeAndTerminateReleasesOnlyAConfirmedExit) {
  auto locked = slot.lock_slot();
  // With no child there is nothing to end, so the result is empty and not a failed outcome.
  EXPECT_EQ(take_and_terminate_child(locked, 1500ms), std::nullopt);

  locked.child() = start_child(processes);
  const auto stubborn = pid_of(processes, *locked.child());
  processes.never_exits(stubborn);
  // The exit is not confirmed within 40 ms, so the child goes back into the slot. Dropping it
  // would lose the handles to a process that may still be running.
  const auto kept = take_and_terminate_child(locked, 40ms);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->terminal.kind, process_identity::Terminal::Kind::waitTimeout);
  ASSERT_TRUE(locked.child());  // back in the slot, the same process
  EXPECT_EQ(pid_of(processes, *locked.child()), stubborn);

  // Replaces the stubborn child, so the second call works on a process that can exit.
  locked.child() = start_child(processes);
  const auto core_pid = pid_of(processes, *locked.child());
  const auto ended = take_and_terminate_child(locked, 1500ms);
  // The last field, 1500, matches the bound passed in, in milliseconds.
  EXPECT_EQ(ended, (process_identity::TerminationOutcome{process_identity::KillCall::accepted(),
                                                         process_identity::Terminal::confirmed_exit(), 1500}));
  EXPECT_FALSE(locked.child());
  EXPECT_FALSE(processes.is_running(core_pid));
}

TEST_F(Slot, ReleasingTheLockLetsTheNextHolderIn) {
  auto first = slot.lock_slot();
  first.child() = start_child(processes);
  // `first` is still in scope, so without this call the next lock_slot would ask for a lock this
  // same thread holds. The child belongs to the slot and not to the locked object, so the next
  // holder finds it.
  first.release();
  auto second = slot.lock_slot();
  EXPECT_TRUE(second.child());
}

}  // namespace
}  // namespace velaxis::slot
