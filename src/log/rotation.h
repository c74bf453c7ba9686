#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velaxis::log {

// The file set of the helper log: helper.log, then its predecessors helper.log.1 (newer) and
// helper.log.2 (oldest kept).
inline constexpr std::string_view kLogFileName = "helper.log";
inline constexpr std::size_t kKeptPredecessors = 2;
inline constexpr std::uint64_t kRotateAtBytes = 1048576;  // 1 MiB

// helper.log for 0, helper.log.N for N > 0.
std::string log_file_name(std::size_t index);

// Where helper.log is parked between being moved aside and taking the place of helper.log.1.
// A file left under this name (a crash in the middle of a rotation) is the newest predecessor;
// the next rotation or open finishes moving it into place.
std::string rotating_file_name();

// The size test made before each line: a file that has reached 1 MiB is rotated first.
constexpr bool needs_rotation(std::uint64_t size) { return size >= kRotateAtBytes; }

}  // namespace velaxis::log
