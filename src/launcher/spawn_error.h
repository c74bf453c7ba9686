#pragma once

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

}  // namespace velaxis::launcher
