#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/files.h"

namespace velaxis::log {

// The file set of the helper log: helper.log, then its predecessors helper.log.1 (newer) and
// helper.log.2 (oldest kept).
inline constexpr std::string_view kLogFileName = "helper.log";
inline constexpr std::size_t kKeptPredecessors = 2;
inline constexpr std::uint64_t kRotateAtBytes = 1048576;  // 1 MiB

// Whatever keeps helper.log from being rotated (another process holding it without delete
// sharing, a parked log whose place is held, a link put at its name), it is never appended to
// beyond this: a line that would take it past the cap is dropped.
inline constexpr std::uint64_t kHardCapBytes = 4 * kRotateAtBytes;  // 4 MiB

// helper.log for 0, helper.log.N for N > 0.
std::string log_file_name(std::size_t index);

// Where helper.log is parked between being moved aside and taking the place of helper.log.1.
// A file left under this name (a crash in the middle of a rotation) is the newest predecessor;
// the next rotation or open finishes moving it into place.
std::string rotating_file_name();

// The size test made before each line: a file that has reached 1 MiB is rotated first.
constexpr bool needs_rotation(std::uint64_t size) { return size >= kRotateAtBytes; }

// The cap test made before each line, after any rotation: the line is written only if the file
// then holds at most kHardCapBytes.
constexpr bool fits_under_cap(std::uint64_t size, std::size_t line) {
  return size <= kHardCapBytes && line <= kHardCapBytes - size;
}

// What stands under one of the log's names.
//
// The folder is writable by ordinary users, and the service only ever makes regular files in it.
// So a regular file under one of the log's names is ours: the rotation may rename, replace or
// delete it. A folder, a link or any other reparse point is foreign: someone else put it there,
// and it is never renamed, replaced, deleted or written through. Absent is what cannot be looked
// at ("exists" means that the attributes can be read).
enum class Entry { absent, ours, foreign };
Entry classify(const os::Result<os::FileInfo>& info);

}  // namespace velaxis::log
