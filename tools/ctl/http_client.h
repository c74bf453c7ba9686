#pragma once

// The operator tool's HTTP/1.1 GET to the service's loopback port, bounded in time so that a
// process that accepts and never answers cannot hang the tool.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velaxis::ctl {

struct HttpReply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

enum class HttpFailure {
  refused,    // nothing listens on the port
  no_answer,  // connected, but no complete reply within the bound
};

struct HttpOutcome {
  std::optional<HttpReply> reply;
  HttpFailure failure = HttpFailure::refused;
};

HttpOutcome http_get(std::uint16_t port, const std::string& target, std::chrono::milliseconds bound);

}  // namespace velaxis::ctl
