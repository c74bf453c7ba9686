#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "process_identity/liveness.h"

namespace velaxis::hub {

// A GUI process: its pid and its creation time, so that a reused pid is another process.
struct ProcessKey {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;

  friend auto operator<=>(const ProcessKey&, const ProcessKey&) = default;
};

struct LedgerEntry {
  std::uint64_t highest_seen = 0;
  std::uint64_t highest_retired = 0;

  friend bool operator==(const LedgerEntry&, const LedgerEntry&) = default;
};

// The owner generations each GUI process has shown, so that a superseded instance can be
// refused. Bounded: a new process that would make it hold more than kCapacity entries first
// drops the entries of processes that are gone, then, if still full, the oldest process.
class GenerationLedger {
 public:
  static constexpr std::size_t kCapacity = 16;

  // How a pruning learns whether a process still runs (check_liveness in the product).
  using Liveness = std::function<owner::ProcessLiveness(std::uint32_t pid, std::uint64_t start_time)>;

  // Raises the key's highestSeen to `generation`, and highestRetired too when `retire`. Only a
  // key not yet recorded can prune.
  void record(ProcessKey key, std::uint64_t generation, bool retire, const Liveness& liveness);

  // The entry, or absent when the key was never recorded (or was pruned).
  std::optional<LedgerEntry> find(ProcessKey key) const;
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  void prune(const Liveness& liveness);

  std::map<ProcessKey, LedgerEntry> entries_;
};

}  // namespace velaxis::hub
