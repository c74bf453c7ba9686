#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "os/process_identity.h"
#include "process_identity/liveness.h"

namespace velaxis::slot {

// What a request does to its generation: shows it, or also retires it (an owner-stop, or an
// owner replaced by another).
enum class GenerationMark : std::uint8_t { seen, retired };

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
  using Liveness = std::function<process_identity::ProcessLiveness(os::ProcessIdentity process)>;

  // Raises the GUI process's highestSeen to `generation`, and highestRetired too when the mark
  // is `retired`. Only a process not yet recorded can prune.
  void record(os::ProcessIdentity gui, std::uint64_t generation, GenerationMark mark, const Liveness& liveness);

  // The entry, or absent when the process was never recorded (or was pruned).
  std::optional<LedgerEntry> find(os::ProcessIdentity gui) const;
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  void prune(const Liveness& liveness);

  std::map<os::ProcessIdentity, LedgerEntry> entries_;
};

}  // namespace velaxis::slot
