/*
 * Mirrors the logged record in plain structs, tells the JSON reader which member fills which
 * field, and offers one function that reads a record's text into them. The structs compare by
 * value, so a test can check a whole slot, termination or spawn error at once. The Record
 * specializations have to stand between the structs and read_decision, because the reader needs
 * them when the template is instantiated there.
 */
#pragma once

// A decision record read back with the product's JSON reader, for tests that look at some of
// its members: a member the test does not name is skipped, a malformed record fails the read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "json/read.h"
#include "json/record.h"

namespace velaxis::hub::testing {

// Keeps only the kind of a kill call or terminal state; further members of those objects are
// skipped and so do not take part in a comparison.
struct LoggedKind {
  std::string kind;
  friend bool operator==(const LoggedKind&, const LoggedKind&) = default;
};

// Equal only if the budget and both kinds agree.
struct LoggedTermination {
  std::uint64_t effective_budget = 0;
  LoggedKind kill_call;
  LoggedKind terminal;
  friend bool operator==(const LoggedTermination&, const LoggedTermination&) = default;
};

// One entry for each reason a process may be terminated; those that did not happen are null in the
// record and empty here.
struct LoggedTerminations {
  std::optional<LoggedTermination> identity_unavailable;
  std::optional<LoggedTermination> stop;
  std::optional<LoggedTermination> takeover;
  friend bool operator==(const LoggedTerminations&, const LoggedTerminations&) = default;
};

// The code and the time are optional, because a spawn can be refused before the system is asked,
// as with a nul byte in the data.
struct LoggedSpawnError {
  std::string message;
  std::optional<std::uint64_t> os_code;
  std::optional<std::uint64_t> spawn_ms;
  friend bool operator==(const LoggedSpawnError&, const LoggedSpawnError&) = default;
};

// Holds a pid only for a child without an owner. For an owned slot just the state is kept: corePid
// and the owner's members are skipped, so comparing two owned slots says nothing about them.
struct LoggedSlot {
  std::string state;
  std::optional<std::uint32_t> child_pid;
  friend bool operator==(const LoggedSlot&, const LoggedSlot&) = default;
};

// The request is not kept, so a test that cares about it has to look at the text. Optional fields
// do not tell an absent member from a null one.
struct LoggedDecision {
  std::string decision;
  std::uint64_t helper_boot_epoch = 0;
  std::optional<std::string> reason;  // null
  std::string route;
  LoggedSlot slot;
  std::string status;
  LoggedTerminations terminations;
  std::optional<LoggedSpawnError> spawn_error;  // absent
  std::optional<std::uint32_t> peer_pid;        // absent or null
};

}  // namespace velaxis::hub::testing

// Specializations of a template from velaxis::json cannot be written inside velaxis::hub::testing,
// so that namespace is closed here and opened again below.
template <>
struct velaxis::json::Record<velaxis::hub::testing::LoggedKind> {
  using T = velaxis::hub::testing::LoggedKind;
  static constexpr std::string_view name = "LoggedKind";
  static constexpr auto fields = std::tuple{field("kind", &T::kind)};
};

template <>
struct velaxis::json::Record<velaxis::hub::testing::LoggedTermination> {
  using T = velaxis::hub::testing::LoggedTermination;
  static constexpr std::string_view name = "LoggedTermination";
  // The strings are the names in the JSON and have to match the record's writer exactly; the C++
  // field names are free.
  static constexpr auto fields = std::tuple{field("effectiveBudget", &T::effective_budget),
                                            field("killCall", &T::kill_call), field("terminal", &T::terminal)};
};

template <>
struct velaxis::json::Record<velaxis::hub::testing::LoggedTerminations> {
  using T = velaxis::hub::testing::LoggedTerminations;
  static constexpr std::string_view name = "LoggedTerminations";
  static constexpr auto fields = std::tuple{field("identityUnavailable", &T::identity_unavailable),
                                            field("stop", &T::stop), field("takeover", &T::takeover)};
};

template <>
struct velaxis::json::Record<velaxis::hub::testing::LoggedSpawnError> {
  using T = velaxis::hub::testing::LoggedSpawnError;
  static constexpr std::string_view name = "LoggedSpawnError";
  static constexpr auto fields =
      std::tuple{field("message", &T::message), field("osCode", &T::os_code), field("spawnMs", &T::spawn_ms)};
};

template <>
struct velaxis::json::Record<velaxis::hub::testing::LoggedSlot> {
  using T = velaxis::hub::testing::LoggedSlot;
  static constexpr std::string_view name = "LoggedSlot";
  // childPid is missing for the other slot states, which its optional field allows.
  static constexpr auto fields = std::tuple{field("state", &T::state), field("childPid", &T::child_pid)};
};

template <>
struct velaxis::json::Record<velaxis::hub::testing::LoggedDecision> {
  using T = velaxis::hub::testing::LoggedDecision;
  static constexpr std::string_view name = "LoggedDecision";
  // A member added to the record needs a line here only if a test wants to look at it.
  static constexpr auto fields = std::tuple{
      field("decision", &T::decision), field("helperBootEpoch", &T::helper_boot_epoch),
      field("reason", &T::reason),     field("route", &T::route),
      field("slot", &T::slot),         field("status", &T::status),
      field("terminations", &T::terminations), field("spawnError", &T::spawn_error),
      field("peerPid", &T::peer_pid),
  };
};

namespace velaxis::hub::testing {

// The record in `text` (without the log line's tag); a record that does not read fails the test
// where it is used, with the reader's message.
inline LoggedDecision read_decision(std::string_view text) {
  // Takes the bare JSON: a log line has to lose its tag before it is passed in.
  auto read = json::read<LoggedDecision>(text);
  // Does not stop the test, so the function can still return a value.
  EXPECT_TRUE(read) << (read ? std::string() : read.error().message) << " in " << text;
  // After a failed read the caller gets empty fields, and its own comparisons may then fail as
  // well; the reader's message above is the one to look at first.
  return read ? std::move(*read) : LoggedDecision{};
}

}  // namespace velaxis::hub::testing
