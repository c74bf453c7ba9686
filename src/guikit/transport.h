#pragma once

// How the kit reaches the service: one request, one reply, within a time limit. The real one is
// HTTP/1.1 on 127.0.0.1 (loopback_transport.h); the unit tests answer with a fake.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace velaxis::guikit {

struct HttpRequest {
  enum class Method { get, post } method = Method::get;
  std::string target;           // "/ping", "/owner-start", ...
  std::string body;             // sent as application/json when the method is post
  std::chrono::milliseconds timeout{0};

  friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

struct HttpReply {
  unsigned status = 0;
  std::optional<std::string> boot_epoch;  // x-quillon-helper-boot-epoch, when the reply has it
  std::string body;
};

enum class TransportFailure {
  refused,    // nothing accepts on the port
  timed_out,  // connected, but no whole reply within the time limit
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::expected<HttpReply, TransportFailure> exchange(const HttpRequest& request) = 0;
};

}  // namespace velaxis::guikit
