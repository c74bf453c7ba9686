#include "launcher/stderr_mirror.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// A line ended by LF, without the LF and one CR before it.
std::string_view strip_line_end(std::string_view line) noexcept {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// The lines of each read go to the log together, as soon as the read has returned: one lock for
// the batch instead of one per line. The views point into the buffer and into `line`, the part
// of a line carried over from earlier reads, so the batch is handed over before either changes.
void mirror_stderr(os::PipeReadEnd& pipe, log::LogChannel& log) {
  std::array<std::byte, kStderrReadSize> buffer;
  std::string line;
  std::vector<std::string_view> batch;
  batch.reserve(kStderrReadSize / 2 + 1);
  for (;;) {
    auto got = pipe.read(buffer);
    if (!got) {
      if (os::is_interrupted(got.error())) continue;
      return;
    }
    if (*got == 0) {
      // End of data: what came after the last LF is a final line, kept as it is.
      if (!line.empty() && is_utf8(line)) log.log_line(std::move(line));
      return;
    }
    std::string_view rest(reinterpret_cast<const char*>(buffer.data()), *got);
    bool carried = !line.empty();
    bool ended = false;
    for (std::size_t nl; !ended && (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
      std::string_view complete = rest.substr(0, nl);
      if (carried) {
        line.append(complete);
        complete = line;
        carried = false;
      }
      complete = strip_line_end(complete);
      if (is_utf8(complete)) batch.push_back(complete);
      else ended = true;
    }
    log.log_lines(batch);
    batch.clear();
    if (ended) return;
    // What follows the last LF starts (or continues) the next line; a carried part that was
    // completed above was handed over already.
    if (!carried) line.clear();
    line.append(rest);
  }
}

void start_stderr_mirror(CoreChild& child, os::Threads& threads, log::LogChannel& log) noexcept {
  if (!child.stderr_read) return;
  // Shared, because the thread's body must be copyable; the thread holds the only other owner.
  std::shared_ptr<os::PipeReadEnd> pipe(std::move(child.stderr_read));
  auto started = threads.start_detached(std::string(kStderrMirrorThreadName), [pipe, &log]() mutable {
    mirror_stderr(*pipe, log);
    pipe.reset();
  });
  if (!started) {
    pipe.reset();
    log.log_line(std::string(kStderrMirrorThreadFailed));
  }
}

}  // namespace velaxis::launcher
