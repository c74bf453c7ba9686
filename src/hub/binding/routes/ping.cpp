/*
 * Builds the /ping reply from a 200 text reply with the digest as body, adding the protocol and
 * epoch headers, the epoch in decimal.
 */
#include "hub/binding/routes/ping.h"

namespace velaxis::hub {

http::Reply ping_reply(std::string expected_digest, std::uint64_t boot_epoch) {
  http::Reply reply = http::text_reply(200, std::move(expected_digest));
  reply.headers.push_back({std::string(kOwnerProtocolHeader), "1"});
  reply.headers.push_back({std::string(kBootEpochHeader), std::to_string(boot_epoch)});
  return reply;
}

}  // namespace velaxis::hub
