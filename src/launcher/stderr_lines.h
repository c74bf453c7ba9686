#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velaxis::launcher {

// Splits what the core writes to standard error into lines, holding at most about
// kMaxMessageBytes of an unfinished line whatever the core writes: of a longer line the rest up
// to its LF is only counted, and the line is handed on as its kept part and a cut mark saying
// how many bytes were left out. A line whose kept part is not valid UTF-8 ends the splitting.
class StderrLines {
 public:
  StderrLines();

  // The most one feed() may be given.
  static constexpr std::size_t kMaxFeed = 16 * 1024;

  // Takes one read's bytes (at most kMaxFeed) and returns the lines they complete, without their
  // LF and one CR before it. The lines are views into `bytes` and into the splitter, valid until
  // the next call. When a line is not UTF-8, `ended` is set: the lines before it are returned,
  // and nothing after it counts.
  std::span<const std::string_view> feed(std::string_view bytes, bool& ended);

  // At the end of the data: what came after the last LF, as it is (but cut like any line), or
  // nothing when nothing came or it is not UTF-8. Valid until the next call.
  std::optional<std::string_view> finish();

  // What the splitter holds in memory now (its buffers' allocations), for the tests of the bound.
  std::size_t held_bytes() const { return line_.capacity() + next_.capacity(); }

 private:
  void start_next();
  void take(std::string_view part);
  // The line collected so far, made ready to hand on; nothing when it is not UTF-8.
  std::optional<std::string_view> complete(bool strip_cr);

  std::string line_;          // the unfinished line's first kMaxMessageBytes + 1 bytes at most
  std::uint64_t length_ = 0;  // the line's length so far, dropped bytes included
  char last_ = 0;             // its last byte so far
  // When line_ holds a line handed out by the last feed(): the start of the next one.
  std::string next_;
  bool handed_out_ = false;
  std::vector<std::string_view> lines_;
};

}  // namespace velaxis::launcher
