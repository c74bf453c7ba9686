/*
 * Turns a requester and its core into the JSON text of an owner request, handing the serialising
 * to write_record and its failure on as an empty optional.
 */
#include "guikit/requests.h"

#include <utility>

#include "json/writer.h"
#include "owner_protocol/request_bodies.h"

namespace velaxis::guikit {

std::optional<std::string> owner_start_body(const Requester& who, const std::string& path, const std::string& arg,
                                            const std::optional<CoreIdentity>& stale) {
  // The values are matched by position, and start_time, generation and expected_epoch share one
  // type, so swapping them would still compile.
  auto text = json::write_record(owner_protocol::OwnerStartBody<CoreIdentity>{
      path, arg, who.session_id, who.pid, who.start_time, who.generation, who.expected_epoch, stale});
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> owner_stop_body(const Requester& who, const std::optional<CoreIdentity>& core) {
  auto text = json::write_record(owner_protocol::OwnerStopBody<CoreIdentity>{
      who.session_id, who.pid, who.start_time, who.generation, who.expected_epoch, core});
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace velaxis::guikit
