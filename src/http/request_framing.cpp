#include "http/request_framing.h"

#include <string_view>

#include "text/ascii.h"

namespace velaxis::http {

namespace beast_http = boost::beast::http;

namespace {

constexpr unsigned kBadRequest = 400;
constexpr unsigned kNotImplemented = 501;

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The codings of every Transfer-Encoding field, in order, as one list: chunked must come last
// and once; anything before it is a coding this server does not decode.
unsigned transfer_coding_refusal(const beast_http::request_header<>& head) {
  bool chunked = false;
  bool other = false;
  const auto [first, last] = head.equal_range(beast_http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    std::string_view rest = field->value();
    while (true) {
      const auto comma = rest.find(',');
      // Empty list elements are allowed and not counted.
      if (const auto coding = trim_ows(rest.substr(0, comma)); !coding.empty()) {
        if (chunked) return kBadRequest;  // a coding after chunked, or chunked again
        if (text::equals_ascii_nocase(coding, "chunked")) {
          chunked = true;
        } else {
          other = true;
        }
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (!chunked) return kBadRequest;
  if (other) return kNotImplemented;
  return 0;
}

}  // namespace

unsigned framing_refusal(const beast_http::request_header<>& head) {
  if (head.find(beast_http::field::transfer_encoding) != head.end()) {
    if (head.version() < 11) return kBadRequest;
    if (head.find(beast_http::field::content_length) != head.end()) return kBadRequest;
    if (const auto refusal = transfer_coding_refusal(head); refusal != 0) return refusal;
  }
  if (head.version() >= 11 && head.find(beast_http::field::host) == head.end()) return kBadRequest;
  return 0;
}

}  // namespace velaxis::http
