#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velaxis::launcher {

// Why spawn_core did not start the core.
struct SpawnError {
  // The system's code when a system call failed (2: the file does not exist); absent when the
  // request was refused before any call.
  std::optional<std::uint32_t> os_code;
  // "{system message} (os error {code})", or a short description of the refusal.
  std::string text;

  friend bool operator==(const SpawnError&, const SpawnError&) = default;
};

// The refusal of a path or an argument that holds a NUL, which no process-creation call can take
// whole.
inline constexpr std::string_view kNulByteRefusal = "nul byte found in provided data";

// The longest command line a process can be given, in UTF-16 units (CreateProcessW takes 32,767
// with the terminating NUL). Longer, Windows would cut it: the core would run with another
// argument than the one asked for.
inline constexpr std::size_t kMaxCommandLineUnits = 32766;

// The refusal of a command line longer than kMaxCommandLineUnits (`units` long).
std::string command_line_too_long(std::size_t units);

}  // namespace velaxis::launcher
