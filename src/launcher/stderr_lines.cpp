#include "launcher/stderr_lines.h"

#include <cstring>

#include "log/message_bound.h"
#include "os/utf8.h"

namespace velaxis::launcher {
namespace {

// Core lines are nearly always ASCII: eight bytes at a time settles those, and only a line with
// another byte goes through the full check. The mirror runs at a fraction of the speed of the
// bare pipe read otherwise (see bench/launcher/stderr_mirror_bench.cpp).
bool is_ascii(std::string_view text) noexcept {
  const char* p = text.data();
  std::size_t left = text.size();
  std::uint64_t high = 0;
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    high |= word;
  }
  for (; left > 0; ++p, --left) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080ULL) == 0;
}

bool is_utf8(std::string_view line) noexcept { return is_ascii(line) || os::is_valid_utf8(line); }

// One byte beyond the bound tells a line that fits from one that does not.
constexpr std::size_t kHeld = log::kMaxMessageBytes + 1;

static_assert(StderrLines::kMaxFeed <= log::kMaxMessageBytes,
              "a line inside one feed must fit the bound, as it is handed out without a copy");

}  // namespace

// Room for the longest line kept, once, so that collecting a line never grows the buffer.
StderrLines::StderrLines() { line_.reserve(kHeld); }

// The line handed out last time is done with: what followed it becomes the unfinished line.
void StderrLines::start_next() {
  lines_.clear();
  if (!handed_out_) return;
  handed_out_ = false;
  line_.swap(next_);
  next_.clear();
  length_ = line_.size();
  last_ = line_.empty() ? 0 : line_.back();
}

void StderrLines::take(std::string_view part) {
  if (part.empty()) return;
  length_ += part.size();
  last_ = part.back();
  if (line_.size() < kHeld) line_.append(part.substr(0, kHeld - line_.size()));
}

std::optional<std::string_view> StderrLines::complete(bool strip_cr) {
  std::uint64_t length = length_;
  if (strip_cr && length > 0 && last_ == '\r') --length;
  if (length <= log::kMaxMessageBytes) {
    line_.resize(static_cast<std::size_t>(length));  // all of it is held
  } else {
    const std::size_t kept = log::kept_length(line_);
    line_.resize(kept);
    line_ += log::cut_mark(length - kept);  // ASCII: it cannot make the line invalid
  }
  length_ = 0;
  last_ = 0;
  handed_out_ = true;
  if (!is_utf8(line_)) return std::nullopt;
  return std::string_view(line_);
}

// A line that lies inside one read is handed out as a view into it. Only a line carried over from
// earlier reads is collected here, and one read completes at most one such line (at its first
// LF), so the views handed out stay valid together until the next call.
std::span<const std::string_view> StderrLines::feed(std::string_view rest, bool& ended) {
  start_next();
  ended = false;
  bool carried = length_ > 0;
  for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
    std::string_view piece = rest.substr(0, nl);
    if (carried) {
      carried = false;
      take(piece);
      const auto line = complete(true);
      if (!line) {
        ended = true;
        return lines_;
      }
      lines_.push_back(*line);
      continue;
    }
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!is_utf8(piece)) {
      ended = true;
      return lines_;
    }
    lines_.push_back(piece);
  }
  // What follows the last LF starts (or continues) the unfinished line. When line_ holds a line
  // being handed out, it waits in next_ (at most one read's bytes) until the next call.
  if (handed_out_) next_.assign(rest);
  else take(rest);
  return lines_;
}

std::optional<std::string_view> StderrLines::finish() {
  start_next();
  if (length_ == 0) return std::nullopt;
  return complete(false);
}

}  // namespace velaxis::launcher
