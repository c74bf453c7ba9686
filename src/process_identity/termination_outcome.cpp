#include "process_identity/termination_outcome.h"

namespace velaxis::process_identity {

TerminationError TerminationError::from(const os::OsError& error) {
  // Windows codes are DWORDs; the record carries them as the signed 32-bit number the GUI reads.
  return TerminationError{error.message, static_cast<std::int32_t>(error.code)};
}

std::string_view to_string(KillCall::Kind kind) noexcept {
  switch (kind) {
    case KillCall::Kind::notAttemptedBudget: return "notAttemptedBudget";
    case KillCall::Kind::accepted: return "accepted";
    case KillCall::Kind::error: return "error";
  }
  return "error";
}

std::string_view to_string(Terminal::Kind kind) noexcept {
  switch (kind) {
    case Terminal::Kind::notObserved: return "notObserved";
    case Terminal::Kind::confirmedExit: return "confirmedExit";
    case Terminal::Kind::waitTimeout: return "waitTimeout";
    case Terminal::Kind::tryWaitError: return "tryWaitError";
  }
  return "tryWaitError";
}

std::uint64_t budget_milliseconds(std::chrono::steady_clock::duration budget) noexcept {
  if (budget <= std::chrono::steady_clock::duration::zero()) return 0;
  // A steady_clock duration cannot hold more milliseconds than fit 64 unsigned bits, so the
  // saturation the record promises never has to happen here.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(budget).count());
}

namespace {

json::Object variant_json(std::string_view kind, const TerminationError* error) {
  json::Object object{{"kind", kind}};
  if (error) {
    object.set("message", error->message);
    object.set("osCode", json::Value(error->os_code));
  }
  return object;
}

}  // namespace

json::Object termination_outcome_json(const TerminationOutcome& outcome) {
  const auto& kill = outcome.kill_call;
  const auto& terminal = outcome.terminal;
  return json::Object{
      {"effectiveBudget", outcome.effective_budget_ms},
      {"killCall", variant_json(to_string(kill.kind), kill.kind == KillCall::Kind::error ? &kill.error : nullptr)},
      {"terminal", variant_json(to_string(terminal.kind),
                                terminal.kind == Terminal::Kind::tryWaitError ? &terminal.error : nullptr)},
  };
}

}  // namespace velaxis::process_identity
