#pragma once

#include <cstdint>
#include <string>

#include "http/reply.h"

namespace velaxis::hub {

inline constexpr std::string_view kOwnerProtocolHeader = "x-quillon-helper-owner-protocol";
inline constexpr std::string_view kBootEpochHeader = "x-quillon-helper-boot-epoch";

// The /ping reply: the expected core digest as the body, and the headers that tell a client
// that this service speaks the owner protocol and which run of the service answers. It is the
// same for the whole run, so the table keeps it as a constant reply.
http::Reply ping_reply(std::string expected_digest, std::uint64_t boot_epoch);

}  // namespace velaxis::hub
