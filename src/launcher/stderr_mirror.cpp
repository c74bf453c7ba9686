#include "launcher/stderr_mirror.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "launcher/stderr_lines.h"
#include "log/byte_rate.h"

namespace velaxis::launcher {
namespace {

static_assert(kStderrReadSize <= StderrLines::kMaxFeed);

using Clock = std::chrono::steady_clock;

// An error counts as running: a live core's diagnostics are not cut because a query failed.
bool has_exited(CoreExitWatch& watch) {
  const auto waited = watch.processes.wait(watch.core, std::chrono::milliseconds(0));
  return waited && *waited == os::WaitOutcome::exited;
}

std::chrono::milliseconds until(Clock::time_point then, Clock::time_point now) {
  if (then <= now) return std::chrono::milliseconds(0);
  // Rounded up, so that a wait never ends just short of its point.
  return std::chrono::ceil<std::chrono::milliseconds>(then - now);
}

}  // namespace

// The lines of each read go to the log together, as soon as the read has returned: one lock for
// the batch instead of one per line.
std::string core_lines_refused_line(std::uint64_t lines, std::uint64_t bytes) {
  return "[ipc-out] [core-stderr] " + std::to_string(lines) + " tagged lines (" + std::to_string(bytes) +
         " bytes) of the core's standard error were not written to helper.log: over " +
         std::to_string(kCoreFileBytesPerSecond) + " bytes a second";
}

void mirror_stderr(os::PipeReadEnd& pipe, log::Sink& log, CoreExitWatch* watch) {
  std::array<std::byte, kStderrReadSize> buffer;
  StderrLines lines;
  std::optional<log::ByteRate> rate;
  Clock::time_point next_report{};
  if (watch) rate.emplace(kCoreFileBytesPerSecond, kCoreFileBurstBytes, watch->clock.monotonic_now());
  // What the rate refused, told at most once a period and when the mirror ends.
  auto report_refused = [&](bool at_end) {
    if (!rate) return;
    const auto now = watch->clock.monotonic_now();
    if (!at_end && now < next_report) return;
    const auto refused = rate->take_refused();
    if (refused.messages == 0) return;
    next_report = now + kCoreFileRefusedReportPeriod;
    log.write(core_lines_refused_line(refused.messages, refused.bytes));
  };
  auto hand_over = [&](std::span<const std::string_view> batch) {
    if (!rate) {
      log.write_lines(batch);
      return;
    }
    const auto now = watch->clock.monotonic_now();
    log.write_lines(batch, [&](std::string_view message) { return rate->admit(message.size() + 1, now); });
    report_refused(false);
  };
  auto final_line = [&](std::optional<std::string_view> last) {
    if (last) hand_over(std::span(&*last, 1));
    report_refused(true);
  };
  std::optional<Clock::time_point> next_check;
  std::optional<Clock::time_point> grace_end;  // set once the core was seen to have exited
  if (watch) next_check = watch->clock.monotonic_now() + kCoreExitCheckPeriod;
  for (;;) {
    std::chrono::milliseconds timeout = os::kNoTimeLimit;
    if (watch) {
      const auto now = watch->clock.monotonic_now();
      if (!grace_end && now >= *next_check) {
        next_check = now + kCoreExitCheckPeriod;
        if (has_exited(*watch)) grace_end = now + kStderrGraceAfterExit;
      }
      if (grace_end && now >= *grace_end) {
        // Another process holds the pipe open: what the core wrote has been read.
        final_line(lines.finish());
        return;
      }
      timeout = until(grace_end ? *grace_end : *next_check, now);
    }
    auto got = pipe.read_for(buffer, timeout);
    if (!got) {
      if (os::is_interrupted(got.error())) continue;
      report_refused(true);
      return;
    }
    if (!got->has_value()) continue;  // the time limit came: look again
    if (**got == 0) {
      // End of data: what came after the last LF is a final line, kept as it is.
      final_line(lines.finish());
      return;
    }
    bool ended = false;
    const auto batch = lines.feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), **got), ended);
    hand_over(batch);
    if (ended) {
      report_refused(true);
      return;
    }
  }
}

void start_stderr_mirror(CoreChild& child, os::Processes& processes, os::Clock& clock, os::Threads& threads,
                         log::Sink& log) noexcept {
  if (!child.stderr_read) return;
  // The mirror's own handle on the core, since the slot may release the child's first. Without
  // one the mirror reads until the end of the data, as it would for a core that cannot be asked.
  std::shared_ptr<CoreExitWatch> watch;
  try {
    if (const auto pid = processes.process_id(child.process)) {
      if (auto core = processes.open(*pid, os::ProcessAccess::synchronize)) {
        watch = std::make_shared<CoreExitWatch>(CoreExitWatch{processes, std::move(*core), clock});
      }
    }
  } catch (...) {
  }
  // Shared, because the thread's body must be copyable; the thread holds the only other owner.
  std::shared_ptr<os::PipeReadEnd> pipe(std::move(child.stderr_read));
  auto started = threads.start_detached(std::string(kStderrMirrorThreadName), [pipe, watch, &log]() mutable {
    mirror_stderr(*pipe, log, watch.get());
    pipe.reset();
    watch.reset();
  });
  if (!started) {
    pipe.reset();
    log.write(kStderrMirrorThreadFailed);
  }
}

}  // namespace velaxis::launcher
