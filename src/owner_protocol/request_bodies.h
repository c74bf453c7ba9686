#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"
#include "os/process_identity.h"

namespace velaxis::owner_protocol {

// The bodies of `/owner-start` and `/owner-stop`. `Core` is the core's identity as the side that
// uses the body holds it (the service, by process identity; the GUI kit, as the wire record);
// either reads and writes as the protocol's "CoreIdentity".
template <class Core>
struct OwnerStartBody {
  std::string path;
  std::string arg;
  std::string session_id;
  std::uint32_t owner_pid = 0;
  std::uint64_t owner_start_time = 0;
  std::uint64_t owner_generation = 0;
  std::uint64_t expected_helper_boot_epoch = 0;
  std::optional<Core> stale_core;

  // The requesting GUI process.
  os::ProcessIdentity owner_process() const { return {owner_pid, owner_start_time}; }

  friend bool operator==(const OwnerStartBody&, const OwnerStartBody&) = default;
};

template <class Core>
struct OwnerStopBody {
  std::string session_id;
  std::uint32_t owner_pid = 0;
  std::uint64_t owner_start_time = 0;
  std::uint64_t owner_generation = 0;
  std::uint64_t expected_helper_boot_epoch = 0;
  std::optional<Core> core;

  // The requesting GUI process.
  os::ProcessIdentity owner_process() const { return {owner_pid, owner_start_time}; }

  friend bool operator==(const OwnerStopBody&, const OwnerStopBody&) = default;
};

}  // namespace velaxis::owner_protocol

// The names are the readers' texts ("expected struct OwnerStartParams ...").
template <class Core>
struct velaxis::json::Record<velaxis::owner_protocol::OwnerStartBody<Core>> {
  using T = velaxis::owner_protocol::OwnerStartBody<Core>;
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

template <class Core>
struct velaxis::json::Record<velaxis::owner_protocol::OwnerStopBody<Core>> {
  using T = velaxis::owner_protocol::OwnerStopBody<Core>;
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
