#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"

namespace velaxis::owner_protocol {

// A core as the owner protocol carries it, in requests (staleCore, core) and answers (core): its
// three members side by side.
struct CoreIdentityRecord {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
  std::string canonical_path;

  friend bool operator==(const CoreIdentityRecord&, const CoreIdentityRecord&) = default;
};

}  // namespace velaxis::owner_protocol

template <>
struct velaxis::json::Record<velaxis::owner_protocol::CoreIdentityRecord> {
  using T = velaxis::owner_protocol::CoreIdentityRecord;
  static constexpr std::string_view name = "CoreIdentity";
  static constexpr auto fields = std::tuple{
      field("pid", &T::pid),
      field("startTime", &T::start_time),
      field("canonicalPath", &T::canonical_path),
  };
};
