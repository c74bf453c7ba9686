#pragma once

// The owner requests' bodies, written from typed records: every number goes out as the exact
// decimal of its 64-bit value, never through a double.

#include <cstdint>
#include <optional>
#include <string>

#include "guikit/answer.h"

namespace velaxis::guikit {

// The requester as both owner requests present it.
struct Requester {
  std::string session_id;
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
  std::uint64_t generation = 0;
  std::uint64_t expected_epoch = 0;
};

// Empty when a text is not UTF-8 (the service could not read the body either).
std::optional<std::string> owner_start_body(const Requester& who, const std::string& path, const std::string& arg,
                                            const std::optional<CoreIdentity>& stale);
std::optional<std::string> owner_stop_body(const Requester& who, const std::optional<CoreIdentity>& core);

}  // namespace velaxis::guikit
