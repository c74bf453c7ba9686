#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "json/read_error.h"
#include "json/record.h"
#include "json/value.h"
#include "owner_protocol/core_identity_record.h"
#include "owner_protocol/request_bodies.h"
#include "process_identity/core_identity.h"

namespace velaxis::hub {

// The identity of a core, shared with the process checks beneath the hub.
using process_identity::CoreIdentity;

// Bodies of `/owner-start` and `/owner-stop`, with the core as the service holds it.
using OwnerStartParams = owner_protocol::OwnerStartBody<CoreIdentity>;
using OwnerStopParams = owner_protocol::OwnerStopBody<CoreIdentity>;

std::expected<OwnerStartParams, json::ReadError> read_owner_start_params(std::string_view body);
std::expected<OwnerStopParams, json::ReadError> read_owner_stop_params(std::string_view body);

// The identity as the service writes it (the "core" member of an owner-start answer): a value
// object, so its members come out as "canonicalPath", "pid", "startTime".
json::Object core_identity_json(const CoreIdentity& core);

}  // namespace velaxis::hub

// A CoreIdentity field (staleCore, core) reads and writes as its record, with the record's texts.
template <>
struct velaxis::json::Codec<velaxis::process_identity::CoreIdentity> {
  using Wire = velaxis::owner_protocol::CoreIdentityRecord;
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
