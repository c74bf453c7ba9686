#include "process_identity/liveness.h"

namespace velaxis::process_identity {

std::string_view to_string(ProcessLiveness liveness) noexcept {
  switch (liveness) {
    case ProcessLiveness::alive: return "alive";
    case ProcessLiveness::gone: return "gone";
    case ProcessLiveness::unknown: return "unknown";
  }
  return "unknown";
}

ProcessLiveness check_liveness(os::Processes& processes, os::ProcessIdentity process) {
  auto opened = processes.open(process.pid, os::ProcessAccess::query_limited);
  if (!opened) return os::is_no_such_process(opened.error()) ? ProcessLiveness::gone : ProcessLiveness::unknown;
  auto created = processes.creation_time(*opened);
  if (!created) return ProcessLiveness::unknown;
  if (*created != process.start_time) return ProcessLiveness::gone;
  // An exited process stays openable, with its creation time, for as long as anyone holds a
  // handle to it, so the identity alone would call it alive for ever. Its exit code tells.
  auto code = processes.exit_code(*opened);
  if (!code) return ProcessLiveness::unknown;
  // N.B. A process that exited with code 259 cannot be told from a running one: it stays alive.
  return *code == os::kStillActive ? ProcessLiveness::alive : ProcessLiveness::gone;
}

std::optional<std::uint64_t> process_creation_time(os::Processes& processes, const os::ProcessHandle& process) {
  auto created = processes.creation_time(process);
  if (!created) return std::nullopt;
  return *created;
}

bool wait_for_exit_until(os::Processes& processes, os::Clock& clock, const os::ProcessHandle& process,
                         std::chrono::steady_clock::time_point deadline) {
  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.monotonic_now());
  if (remaining < std::chrono::milliseconds::zero()) remaining = std::chrono::milliseconds::zero();
  auto waited = processes.wait(process, remaining);
  return waited && *waited == os::WaitOutcome::exited;
}

}  // namespace velaxis::process_identity
