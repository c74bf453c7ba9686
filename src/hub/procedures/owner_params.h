#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "json/read_error.h"
#include "json/record.h"
#include "json/value.h"
#include "os/process_identity.h"
#include "process_identity/core_identity.h"

namespace velaxis::hub {

// The identity of a core, shared with the process checks beneath the hub.
using process_identity::CoreIdentity;

// A CoreIdentity as the owner protocol carries it: its three members side by side ("pid",
// "startTime", "canonicalPath"), read and written for CoreIdentity by its json::Codec below.
struct CoreIdentityRecord {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
  std::string canonical_path;

  friend bool operator==(const CoreIdentityRecord&, const CoreIdentityRecord&) = default;
};

// Body of `/owner-start`.
struct OwnerStartParams {
  std::string path;
  std::string arg;
  std::string session_id;
  std::uint32_t owner_pid = 0;
  std::uint64_t owner_start_time = 0;
  std::uint64_t owner_generation = 0;
  std::uint64_t expected_helper_boot_epoch = 0;
  std::optional<CoreIdentity> stale_core;

  // The requesting GUI process.
  os::ProcessIdentity owner_process() const { return {owner_pid, owner_start_time}; }

  friend bool operator==(const OwnerStartParams&, const OwnerStartParams&) = default;
};

// Body of `/owner-stop`.
struct OwnerStopParams {
  std::string session_id;
  std::uint32_t owner_pid = 0;
  std::uint64_t owner_start_time = 0;
  std::uint64_t owner_generation = 0;
  std::uint64_t expected_helper_boot_epoch = 0;
  std::optional<CoreIdentity> core;

  // The requesting GUI process.
  os::ProcessIdentity owner_process() const { return {owner_pid, owner_start_time}; }

  friend bool operator==(const OwnerStopParams&, const OwnerStopParams&) = default;
};

std::expected<OwnerStartParams, json::ReadError> read_owner_start_params(std::string_view body);
std::expected<OwnerStopParams, json::ReadError> read_owner_stop_params(std::string_view body);

// The identity as the service writes it (the "core" member of an owner-start answer): a value
// object, so its members come out as "canonicalPath", "pid", "startTime".
json::Object core_identity_json(const CoreIdentity& core);

}  // namespace velaxis::hub

template <>
struct velaxis::json::Record<velaxis::hub::CoreIdentityRecord> {
  using T = velaxis::hub::CoreIdentityRecord;
  static constexpr std::string_view name = "CoreIdentity";
  static constexpr auto fields = std::tuple{
      field("pid", &T::pid),
      field("startTime", &T::start_time),
      field("canonicalPath", &T::canonical_path),
  };
};

// A CoreIdentity field (staleCore, core) reads and writes as its record, with the record's texts.
template <>
struct velaxis::json::Codec<velaxis::process_identity::CoreIdentity> {
  using Wire = velaxis::hub::CoreIdentityRecord;
  static constexpr bool optional = false;
  static bool read(Reader& r, velaxis::process_identity::CoreIdentity& out) {
    Wire wire;
    if (!Codec<Wire>::read(r, wire)) return false;
    out = velaxis::process_identity::CoreIdentity{{wire.pid, wire.start_time}, std::move(wire.canonical_path)};
    return true;
  }
  template <class W>
  static void write(W& w, const velaxis::process_identity::CoreIdentity& v) {
    Codec<Wire>::write(w, Wire{v.process.pid, v.process.start_time, v.canonical_path});
  }
};

template <>
struct velaxis::json::Record<velaxis::hub::OwnerStartParams> {
  using T = velaxis::hub::OwnerStartParams;
  static constexpr std::string_view name = "OwnerStartParams";
  static constexpr auto fields = std::tuple{
      field("path", &T::path),
      field("arg", &T::arg),
      field("sessionId", &T::session_id),
      field("ownerPid", &T::owner_pid),
      field("ownerStartTime", &T::owner_start_time),
      field("ownerGeneration", &T::owner_generation),
      field("expectedHelperBootEpoch", &T::expected_helper_boot_epoch),
      field("staleCore", &T::stale_core),
  };
};

template <>
struct velaxis::json::Record<velaxis::hub::OwnerStopParams> {
  using T = velaxis::hub::OwnerStopParams;
  static constexpr std::string_view name = "OwnerStopParams";
  static constexpr auto fields = std::tuple{
      field("sessionId", &T::session_id),
      field("ownerPid", &T::owner_pid),
      field("ownerStartTime", &T::owner_start_time),
      field("ownerGeneration", &T::owner_generation),
      field("expectedHelperBootEpoch", &T::expected_helper_boot_epoch),
      field("core", &T::core),
  };
};
