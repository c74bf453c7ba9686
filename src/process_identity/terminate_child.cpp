#include "process_identity/terminate_child.h"

#include "os/clock.h"

namespace velaxis::process_identity {

namespace {

KillCall request_termination(os::Processes& processes, const os::ProcessHandle& process) {
  auto killed = processes.terminate(process, kTerminationExitCode);
  if (killed) return KillCall::accepted();
  // Windows refuses to terminate a process that has already exited with access denied: that
  // refusal says nothing about whether the process can be ended, so look at the process itself.
  if (os::is_access_denied(killed.error()) && processes.try_wait(process)) return KillCall::accepted();
  return KillCall::failed(TerminationError::from(killed.error()));
}

Terminal poll_for_exit(os::Processes& processes, os::Clock& clock, const os::ProcessHandle& process,
                       std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto exited = processes.try_wait(process);
    if (!exited) return Terminal::try_wait_error(TerminationError::from(exited.error()));
    if (*exited) return Terminal::confirmed_exit();
    if (clock.monotonic_now() >= deadline) return Terminal::wait_timeout();
    // The pause between two tests waits on the process itself, so an exit ends it early. The
    // wait is the same system call as the exit test with a longer timeout: its failure is the
    // test's failure.
    auto waited = processes.wait(process, kExitPollInterval);
    if (!waited) return Terminal::try_wait_error(TerminationError::from(waited.error()));
  }
}

}  // namespace

TerminationOutcome terminate_child(os::Processes& processes, os::Clock& clock, const os::ProcessHandle& process,
                                   std::chrono::steady_clock::duration budget) {
  TerminationOutcome outcome;
  outcome.effective_budget_ms = budget_milliseconds(budget);
  if (budget < kMinimumTerminationBudget) {
    outcome.kill_call = KillCall::not_attempted_budget();
    outcome.terminal = Terminal::not_observed();
    return outcome;
  }
  outcome.kill_call = request_termination(processes, process);
  outcome.terminal = poll_for_exit(processes, clock, process, os::deadline_after(clock.monotonic_now(), budget));
  return outcome;
}

}  // namespace velaxis::process_identity
