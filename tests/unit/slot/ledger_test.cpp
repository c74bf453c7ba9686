/*
 * Checks how a GenerationLedger keeps entries keyed by pid and creation time together, and how
 * session_prefix shortens an id. The eviction tests fill a ledger to its sixteen entries, record
 * one process more and look at which entries went. LivenessTable answers the ledger's questions
 * about who still runs, so a test decides who is gone and can count how often the ledger asked.
 */
#include "slot/generation_ledger.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "slot/session_prefix.h"

namespace velaxis::slot {
namespace {

using process_identity::ProcessLiveness;

constexpr std::uint64_t kStart = 133'500'000'000'000'000ULL;

// Liveness by table: every process is alive unless listed as gone; every call is counted.
struct LivenessTable {
  // Read at each call, so a test may fill it after full_ledger and the next record() sees the
  // change.
  std::set<std::uint32_t> gone;
  int calls = 0;
  // The returned function points back to this table, which must outlive every record() it is
  // passed to.
  GenerationLedger::Liveness fn() {
    return [this](os::ProcessIdentity process) {
      ++calls;
      return gone.contains(process.pid) ? ProcessLiveness::gone : ProcessLiveness::alive;
    };
  }
};

// Sixteen processes; the one with pid `oldest_pid` started first, the others in pid order after it.
GenerationLedger full_ledger(LivenessTable& liveness, std::uint32_t oldest_pid) {
  GenerationLedger ledger;
  for (std::uint32_t pid = 1; pid <= GenerationLedger::kCapacity; ++pid) {
    // With oldest_pid 7, pid 7 starts at kStart and pid 1 at kStart + 101, so the oldest is
    // neither the lowest pid nor the first recorded.
    const std::uint64_t start = pid == oldest_pid ? kStart : kStart + 100 + pid;
    ledger.record({pid, start}, 1, GenerationMark::seen, liveness.fn());
  }
  return ledger;
}

// Must stay in step with full_ledger: a lookup with a wrong start finds nothing, and the
// EXPECT_FALSE checks would then pass for entries that are still there.
std::uint64_t start_of(std::uint32_t pid, std::uint32_t oldest_pid) { return pid == oldest_pid ? kStart : kStart + 100 + pid; }

TEST(GenerationLedger, AFullLedgerOfLiveProcessesLosesExactlyTheOldest) {
  LivenessTable liveness;
  auto ledger = full_ledger(liveness, 7);
  // Filling up asks nothing, so the sixteen calls below all come from the one record that finds
  // the ledger full.
  EXPECT_EQ(liveness.calls, 0);
  ledger.record({99, kStart + 999}, 3, GenerationMark::seen, liveness.fn());
  EXPECT_EQ(liveness.calls, 16);  // one check per entry, once
  EXPECT_EQ(ledger.size(), 16u);
  EXPECT_FALSE(ledger.find({7, kStart}));
  for (std::uint32_t pid = 1; pid <= 16; ++pid) {
    if (pid != 7) {
      EXPECT_TRUE(ledger.find({pid, start_of(pid, 7)})) << pid;
    }
  }
  EXPECT_EQ(ledger.find({99, kStart + 999}), (LedgerEntry{3, 0}));
}

TEST(GenerationLedger, GoneProcessesArePrunedBeforeTheOldestIsSacrificed) {
  LivenessTable liveness;
  auto ledger = full_ledger(liveness, 7);
  liveness.gone = {3, 12};
  ledger.record({99, kStart + 999}, 1, GenerationMark::seen, liveness.fn());
  // 16 entries, less the two gone, plus the new one.
  EXPECT_EQ(ledger.size(), 15u);
  EXPECT_TRUE(ledger.find({7, kStart}));  // the oldest stays: there was room
  EXPECT_FALSE(ledger.find({3, start_of(3, 7)}));
  EXPECT_FALSE(ledger.find({12, start_of(12, 7)}));
}

TEST(GenerationLedger, UnknownLivenessKeepsTheEntry) {
  GenerationLedger ledger;
  int calls = 0;
  auto unknown = [&](os::ProcessIdentity) {
    ++calls;
    return ProcessLiveness::unknown;
  };
  for (std::uint32_t pid = 1; pid <= 16; ++pid) ledger.record({pid, kStart + pid}, 1, GenerationMark::seen, unknown);
  ledger.record({99, kStart + 999}, 1, GenerationMark::seen, unknown);
  EXPECT_EQ(calls, 16);
  EXPECT_EQ(ledger.size(), 16u);
  EXPECT_FALSE(ledger.find({1, kStart + 1}));  // only the oldest went
}

TEST(GenerationLedger, AnAlreadyRecordedProcessNeverPrunes) {
  LivenessTable liveness;
  auto ledger = full_ledger(liveness, 7);
  liveness.gone = {1, 2, 3};
  ledger.record({5, start_of(5, 7)}, 9, GenerationMark::retired, liveness.fn());
  // Pids 1 to 3 could be pruned, but updating an entry needs no room, so nobody is asked about
  // them.
  EXPECT_EQ(liveness.calls, 0);
  EXPECT_EQ(ledger.size(), 16u);
  EXPECT_EQ(ledger.find({5, start_of(5, 7)}), (LedgerEntry{9, 9}));
}

TEST(GenerationLedger, GenerationsOnlyRiseAndOnlyRetiringRaisesRetired) {
  GenerationLedger ledger;
  auto never = [](os::ProcessIdentity) { return ProcessLiveness::alive; };
  const os::ProcessIdentity key{4, kStart};
  struct Step {
    std::uint64_t generation;
    GenerationMark mark;
    LedgerEntry after;
  };
  constexpr auto seen = GenerationMark::seen;
  constexpr auto retired = GenerationMark::retired;
  // The steps share one entry, so their order matters: retiring 3 after seeing 5 gives {5, 3}, and
  // retiring 2 then lowers nothing.
  const Step steps[] = {
      {5, seen, {5, 0}},    {3, seen, {5, 0}}, {3, retired, {5, 3}},
      {2, retired, {5, 3}}, {8, seen, {8, 3}}, {8, retired, {8, 8}},
  };
  for (const auto& s : steps) {
    ledger.record(key, s.generation, s.mark, never);
    EXPECT_EQ(ledger.find(key), s.after) << s.generation << (s.mark == retired ? " retired" : "");
  }
  // Same pid, other creation time: another process with its own entry.
  EXPECT_FALSE(ledger.find({4, kStart + 1}));
}

TEST(SessionPrefix, CutsAfterEightScalarValuesNotBytes) {
  struct Case {
    std::string id;
    std::string expected;
  };
  // The last id holds 2+2+3+3+4+4+1+1 = 20 bytes in its first eight characters; a cut after eight
  // bytes would split the first euro sign's successor.
  const Case cases[] = {
      {"0123456789abcdefghij", "01234567"},
      {"abc", "abc"},
      {"", ""},
      {"12345678", "12345678"},
      // 2-, 3- and 4-byte characters: eight of them, whole.
      {"\u00e9\u00e9\u20ac\u20ac\U0001F600\U0001F600ab\u00e9z", "\u00e9\u00e9\u20ac\u20ac\U0001F600\U0001F600ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(session_prefix(c.id), c.expected);
  }
}

}  // namespace
}  // namespace velaxis::slot
