#include "log_follow.h"

#include <algorithm>
#include <array>

namespace velaxis::ctl {

namespace {

constexpr std::string_view kCurrent = "helper.log";
constexpr std::array<std::string_view, 2> kRotated = {"helper.log.1", "helper.log.2"};
constexpr std::uint64_t kChunk = 1 << 20;

}  // namespace

std::string LogFollower::read_all(std::string_view name, std::uint64_t offset) {
  std::string out;
  for (;;) {
    auto chunk = folder_.read(name, offset + out.size(), kChunk);
    if (!chunk || chunk->empty()) return out;
    out += *chunk;
  }
}

std::string LogFollower::start_at_end() {
  std::string now = read_all(kCurrent, 0);
  offset_ = now.size();
  fingerprint_ = now.substr(0, kFingerprintBytes);
  return now;
}

std::string_view last_lines(std::string_view text, std::size_t n) {
  if (n == 0) return text.substr(text.size());
  // An unfinished last line is a line of its own; a final line end only ends the one before.
  std::size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;
  std::size_t start = end;
  for (std::size_t seen = 0; start > 0; --start) {
    if (text[start - 1] == '\n' && ++seen == n) break;
  }
  return text.substr(start);
}

std::vector<std::string> LineSplitter::feed(std::string_view text) {
  std::vector<std::string> lines;
  partial_ += text;
  std::size_t from = 0;
  for (std::size_t nl; (nl = partial_.find('\n', from)) != std::string::npos; from = nl + 1) {
    std::size_t end = nl;
    if (end > from && partial_[end - 1] == '\r') --end;
    lines.emplace_back(partial_, from, end - from);
  }
  partial_.erase(0, from);
  return lines;
}

std::string LogFollower::poll() {
  std::string out;
  const std::string head = folder_.read(kCurrent, 0, kFingerprintBytes).value_or("");
  const bool starts_as_before = head.size() >= fingerprint_.size() && head.starts_with(fingerprint_);
  // A file that starts as before but now ends before the offset was cut or replaced by one with
  // the same first line: its generation is over all the same.
  const bool reaches_offset = offset_ == 0 || !folder_.read(kCurrent, offset_ - 1, 1).value_or("").empty();
  if (starts_as_before && reaches_offset) {
    std::string tail = read_all(kCurrent, offset_);
    offset_ += tail.size();
    if (fingerprint_.size() < kFingerprintBytes) fingerprint_ = head.substr(0, std::min<std::uint64_t>(offset_, kFingerprintBytes));
    return tail;
  }
  // The old generation is under the newest rotated name that still starts with its fingerprint;
  // generations rotated after it (a burst between two polls) follow it whole.
  for (std::size_t i = 0; i < kRotated.size(); ++i) {
    const std::string old_head = folder_.read(kRotated[i], 0, fingerprint_.size()).value_or("");
    if (old_head.size() != fingerprint_.size() || old_head != fingerprint_) continue;
    out += read_all(kRotated[i], offset_);
    for (std::size_t newer = i; newer-- > 0;) out += read_all(kRotated[newer], 0);
    break;
  }
  const std::string fresh = read_all(kCurrent, 0);
  out += fresh;
  offset_ = fresh.size();
  fingerprint_ = fresh.substr(0, kFingerprintBytes);
  return out;
}

}  // namespace velaxis::ctl
