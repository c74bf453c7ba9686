#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.h"

namespace velaxis::slot {

// What a decision record reports about the slot.
struct SlotNotExamined {
  friend bool operator==(const SlotNotExamined&, const SlotNotExamined&) = default;
};
struct SlotEmpty {
  friend bool operator==(const SlotEmpty&, const SlotEmpty&) = default;
};
struct SlotOwnerlessChild {
  std::uint32_t child_pid = 0;  // as the platform reports it for the child's handle; 0 if it fails
  friend bool operator==(const SlotOwnerlessChild&, const SlotOwnerlessChild&) = default;
};
struct SlotOwned {
  std::uint32_t owner_pid = 0;
  std::uint64_t owner_start_time = 0;
  std::string session_prefix;
  std::uint64_t generation = 0;
  std::uint32_t core_pid = 0;
  std::uint64_t core_start_time = 0;
  friend bool operator==(const SlotOwned&, const SlotOwned&) = default;
};

using SlotSnapshot = std::variant<SlotNotExamined, SlotEmpty, SlotOwnerlessChild, SlotOwned>;

// "notExamined", "empty", "ownerlessChild", "owned".
std::string_view state_word(const SlotSnapshot& snapshot) noexcept;

// {"state":...} with the state's fields, members in byte order of their names.
json::Object slot_snapshot_json(const SlotSnapshot& snapshot);

}  // namespace velaxis::slot
