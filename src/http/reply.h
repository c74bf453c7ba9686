#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velaxis::http {

inline constexpr std::string_view kTextPlainUtf8 = "text/plain; charset=utf-8";
inline constexpr std::string_view kTextPlain = "text/plain";
inline constexpr std::string_view kApplicationJson = "application/json";

struct ReplyHeader {
  std::string name;
  std::string value;
  friend bool operator==(const ReplyHeader&, const ReplyHeader&) = default;
};

// A finished reply as a handler gives it; the HTTP layer adds the framing headers
// (Content-Length, Connection).
struct Reply {
  unsigned status = 200;
  std::string content_type;  // empty: no Content-Type header (an empty body)
  std::string body;
  std::vector<ReplyHeader> headers;

  friend bool operator==(const Reply&, const Reply&) = default;
};

Reply text_reply(unsigned status, std::string body);  // "text/plain; charset=utf-8"

// A JSON document for a 200 reply; a document that could not be serialised (nullopt) becomes a
// 500 with an empty body.
Reply json_reply(std::optional<std::string> document);

}  // namespace velaxis::http
