#include "launcher/stderr_mirror.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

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

// Hands one finished line to the log; false when it is not UTF-8 and the mirror must end.
bool emit(std::string& line, log::LogChannel& log) {
  if (!is_ascii(line) && !os::is_valid_utf8(line)) return false;
  log.log_line(std::move(line));
  line = std::string();
  return true;
}

}  // namespace

void mirror_stderr(os::PipeReadEnd& pipe, log::LogChannel& log) {
  std::array<std::byte, kStderrReadSize> buffer;
  std::string line;
  for (;;) {
    auto got = pipe.read(buffer);
    if (!got) {
      if (os::is_interrupted(got.error())) continue;
      return;
    }
    if (*got == 0) {
      // End of data: what came after the last LF is a final line, kept as it is.
      if (!line.empty()) (void)emit(line, log);
      return;
    }
    const char* data = reinterpret_cast<const char*>(buffer.data());
    std::size_t left = *got;
    while (left > 0) {
      const void* found = std::memchr(data, '\n', left);
      if (found == nullptr) {
        line.append(data, left);
        break;
      }
      const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      line.append(data, n);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!emit(line, log)) return;
      data += n + 1;
      left -= n + 1;
    }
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
