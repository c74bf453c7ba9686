/*
 * Parses the two owner request bodies, returning a read error as a value, and renders a core's
 * identity. The Codec in the header reads a CoreIdentity inside a body.
 */
#include "hub/procedures/owner_params.h"

#include "json/read.h"

namespace velaxis::hub {

std::expected<OwnerStartParams, json::ReadError> read_owner_start_params(std::string_view body) {
  return json::read<OwnerStartParams>(body);
}

std::expected<OwnerStopParams, json::ReadError> read_owner_stop_params(std::string_view body) {
  return json::read<OwnerStopParams>(body);
}

json::Object core_identity_json(const CoreIdentity& core) {
  return json::Object{
      {"canonicalPath", core.canonical_path},
      {"pid", core.process.pid},
      {"startTime", core.process.start_time},
  };
}

}  // namespace velaxis::hub
