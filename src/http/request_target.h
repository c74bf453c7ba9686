#pragma once

#include <string_view>

namespace velaxis::http {

// A request target as RFC 9112 reads it: origin-form ("/ping?x"), or absolute-form
// ("http://127.0.0.1:47991/ping?x"), which HTTP/1.1 servers must accept as well and whose
// scheme and authority come apart from the path. Any other form is left whole as the path
// (and names no route).
struct RequestTarget {
  bool absolute = false;
  std::string_view scheme;     // absolute-form only, as sent (any case)
  std::string_view authority;  // absolute-form only: host and optional port, as sent
  std::string_view path;       // path and query; for absolute-form empty when it has none
};

RequestTarget split_request_target(std::string_view target);

}  // namespace velaxis::http
