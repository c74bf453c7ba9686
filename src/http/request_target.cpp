#include "http/request_target.h"

namespace velaxis::http {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ); its length, or 0 when `s` does not start
// with one followed by "://".
std::size_t scheme_length(std::string_view s) {
  if (s.empty() || !is_alpha(s.front())) return 0;
  std::size_t n = 1;
  while (n < s.size() && (is_alpha(s[n]) || is_digit(s[n]) || s[n] == '+' || s[n] == '-' || s[n] == '.')) ++n;
  if (s.substr(n, 3) != "://") return 0;
  return n;
}

}  // namespace

RequestTarget split_request_target(std::string_view target) {
  const auto scheme = scheme_length(target);
  if (scheme == 0) return RequestTarget{false, {}, {}, target};
  auto rest = target.substr(scheme + 3);
  const auto authority_end = rest.find_first_of("/?#");
  return RequestTarget{true, target.substr(0, scheme), rest.substr(0, authority_end),
                       authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end)};
}

}  // namespace velaxis::http
