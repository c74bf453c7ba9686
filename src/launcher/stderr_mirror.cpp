#include "launcher/stderr_mirror.h"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "launcher/stderr_lines.h"

namespace velaxis::launcher {

static_assert(kStderrReadSize <= StderrLines::kMaxFeed);

// The lines of each read go to the log together, as soon as the read has returned: one lock for
// the batch instead of one per line.
void mirror_stderr(os::PipeReadEnd& pipe, log::LogChannel& log) {
  std::array<std::byte, kStderrReadSize> buffer;
  StderrLines lines;
  for (;;) {
    auto got = pipe.read(buffer);
    if (!got) {
      if (os::is_interrupted(got.error())) continue;
      return;
    }
    if (*got == 0) {
      // End of data: what came after the last LF is a final line, kept as it is.
      if (const auto last = lines.finish()) log.log_line(std::string(*last));
      return;
    }
    bool ended = false;
    const auto batch = lines.feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got), ended);
    log.log_lines(batch);
    if (ended) return;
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
