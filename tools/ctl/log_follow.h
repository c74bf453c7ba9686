#pragma once

// Tailing helper.log across its rotations. The service renames helper.log to helper.log.1 (and
// that to helper.log.2) when it passes 1 MiB, so a reader that only remembers an offset would
// either miss the end of the old file or read the new one from the middle. The follower keeps the
// first bytes of the file it is reading as that file's fingerprint: when helper.log no longer
// starts with them, or is shorter than what was read, it was rotated, and the rest of the old file
// is found under the rotated name that still carries the fingerprint.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velaxis::ctl {

// The few file reads the follower needs; names are relative to the log folder.
class LogFolder {
 public:
  virtual ~LogFolder() = default;
  // Up to `max` bytes from `offset`; absent when the file cannot be opened or read.
  virtual std::optional<std::string> read(std::string_view name, std::uint64_t offset, std::uint64_t max) = 0;
};

// The last `n` lines of `text` (an unfinished last line counts as one), as they stand.
std::string_view last_lines(std::string_view text, std::size_t n);

// Splits followed text into whole lines for one-object-per-line output: what `feed` returns are
// the lines completed so far, without their line ends; an unfinished line waits for its end.
class LineSplitter {
 public:
  std::vector<std::string> feed(std::string_view text);

 private:
  std::string partial_;
};

class LogFollower {
 public:
  // How many leading bytes identify one generation of helper.log: more than one timestamp.
  static constexpr std::uint64_t kFingerprintBytes = 64;

  explicit LogFollower(LogFolder& folder) : folder_(folder) {}

  // Where following begins: after what helper.log holds now (what `tail -f` shows next). Returns
  // what it holds now, for a backlog.
  std::string start_at_end();
  // The bytes appended since the previous call, the tail of a rotated file first.
  std::string poll();

 private:
  std::string read_all(std::string_view name, std::uint64_t offset);

  LogFolder& folder_;
  std::uint64_t offset_ = 0;
  std::string fingerprint_;
};

}  // namespace velaxis::ctl
