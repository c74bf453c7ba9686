/*
 * Keeps the highest generation seen and the highest retired for each GUI process. Recording only
 * raises these numbers, and a process new to a full map makes room before it is inserted, so the
 * map never grows past kCapacity. Lookup changes nothing.
 */
#include "slot/generation_ledger.h"

#include <algorithm>

namespace velaxis::slot {

void GenerationLedger::record(os::ProcessIdentity gui, std::uint64_t generation, GenerationMark mark,
                              const Liveness& liveness) {
  auto it = entries_.find(gui);
  if (it == entries_.end()) {
    if (entries_.size() >= kCapacity) prune(liveness);
    it = entries_.emplace(gui, LedgerEntry{}).first;
  }
  auto& entry = it->second;
  entry.highest_seen = std::max(entry.highest_seen, generation);
  // highest_seen was raised above for either mark, so highest_retired never passes it: seen 5,
  // then retired 3, leaves 5 and 3.
  if (mark == GenerationMark::retired) entry.highest_retired = std::max(entry.highest_retired, generation);
}

void GenerationLedger::prune(const Liveness& liveness) {
  // Only processes known to be gone go: alive and undetermined ones may still send requests.
  std::erase_if(entries_, [&](const auto& item) {
    return liveness(item.first) == process_identity::ProcessLiveness::gone;
  });
  if (entries_.size() < kCapacity) return;
  // No entry was gone, so a process that may still run loses its history: 16 entries become 15,
  // room for the one that record adds.
  auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    return a.first.start_time < b.first.start_time;
  });
  entries_.erase(oldest);
}

std::optional<LedgerEntry> GenerationLedger::find(os::ProcessIdentity gui) const {
  auto it = entries_.find(gui);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

}  // namespace velaxis::slot
