#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "os/error.h"

namespace velaxis::process_identity {

// A failure as a termination reports it: the rendered "{} (os error {})" text and the system
// code, when there is one.
struct TerminationError {
  std::string message;
  std::optional<std::int32_t> os_code;

  static TerminationError from(const os::OsError& error);
  friend bool operator==(const TerminationError&, const TerminationError&) = default;
};

// What became of the request to end the process.
struct KillCall {
  enum class Kind { notAttemptedBudget, accepted, error };
  Kind kind = Kind::notAttemptedBudget;
  TerminationError error;  // kind == error only

  static KillCall not_attempted_budget() { return {Kind::notAttemptedBudget, {}}; }
  static KillCall accepted() { return {Kind::accepted, {}}; }
  static KillCall failed(TerminationError e) { return {Kind::error, std::move(e)}; }
  friend bool operator==(const KillCall&, const KillCall&) = default;
};

// What was seen of the process's end.
struct Terminal {
  enum class Kind { notObserved, confirmedExit, waitTimeout, tryWaitError };
  Kind kind = Kind::notObserved;
  TerminationError error;  // kind == tryWaitError only

  static Terminal not_observed() { return {Kind::notObserved, {}}; }
  static Terminal confirmed_exit() { return {Kind::confirmedExit, {}}; }
  static Terminal wait_timeout() { return {Kind::waitTimeout, {}}; }
  static Terminal try_wait_error(TerminationError e) { return {Kind::tryWaitError, std::move(e)}; }
  friend bool operator==(const Terminal&, const Terminal&) = default;
};

struct TerminationOutcome {
  KillCall kill_call;
  Terminal terminal;
  std::uint64_t effective_budget_ms = 0;

  friend bool operator==(const TerminationOutcome&, const TerminationOutcome&) = default;
};

std::string_view to_string(KillCall::Kind kind) noexcept;
std::string_view to_string(Terminal::Kind kind) noexcept;

// Whole milliseconds of a budget, truncated; a negative budget counts as zero.
std::uint64_t budget_milliseconds(std::chrono::steady_clock::duration budget) noexcept;

// {"effectiveBudget":N,"killCall":{"kind":...},"terminal":{"kind":...}}; the error variants add
// "message" and "osCode" (null when absent).
json::Object termination_outcome_json(const TerminationOutcome& outcome);

}  // namespace velaxis::process_identity
