#include "http/route.h"

#include <cstdint>

#include "text/ascii.h"

namespace velaxis::http {

namespace {

constexpr unsigned kNotAllowedStatus = 405;

// A route whose method or path differs refuses with 405 whichever it was, so those refusals are
// all alike and rank lowest. A route that took the method and path but refused the content type
// (415) or the body (400) ranks above them, and among those the higher status wins. A later
// refusal replaces the kept one only when it ranks strictly higher, so ties go to the earlier
// route.
bool outranks(const Rejection& a, const Rejection& b) {
  if (a.status == kNotAllowedStatus) return false;
  if (b.status == kNotAllowedStatus) return true;
  return a.status > b.status;
}

Rejection not_allowed() { return {kNotAllowedStatus, std::string(kMethodNotAllowedText)}; }

bool is_tchar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

// Consumes a token at the front of `s`; returns it (empty when there is none).
std::string_view take_token(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && is_tchar(s[n])) ++n;
  auto token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

void skip_ows(std::string_view& s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
}

// quoted-string = DQUOTE *( qdtext / quoted-pair ) DQUOTE
bool take_quoted_string(std::string_view& s) {
  if (s.empty() || s.front() != '"') return false;
  s.remove_prefix(1);
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.front());
    if (c == '"') {
      s.remove_prefix(1);
      return true;
    }
    if (c == '\\') {
      if (s.size() < 2) return false;
      const auto q = static_cast<unsigned char>(s[1]);
      if (!(q == '\t' || (q >= 0x20 && q != 0x7F))) return false;
      s.remove_prefix(2);
      continue;
    }
    if (!(c == '\t' || (c >= 0x20 && c != 0x7F))) return false;
    s.remove_prefix(1);
  }
  return false;
}


}  // namespace

Route constant_route(std::string name, std::string method, Reply reply) {
  Route route;
  route.name = std::move(name);
  route.method = std::move(method);
  route.constant = std::make_shared<const Reply>(std::move(reply));
  return route;
}

Route plain_route(std::string name, std::string method, Execution execution, Handler handler) {
  Route route;
  route.name = std::move(name);
  route.method = std::move(method);
  route.execution = execution;
  route.handler = std::move(handler);
  return route;
}

std::string_view first_path_segment(std::string_view target) {
  if (target.empty() || target.front() != '/') return {};
  target.remove_prefix(1);
  const auto end = target.find_first_of("/?#");
  return target.substr(0, end);
}

bool is_json_media_type(std::string_view value) {
  // media-type = type "/" subtype *( OWS ";" OWS parameter )
  skip_ows(value);
  const auto type = take_token(value);
  if (type.empty() || value.empty() || value.front() != '/') return false;
  value.remove_prefix(1);
  const auto subtype = take_token(value);
  if (subtype.empty()) return false;
  while (true) {
    skip_ows(value);
    if (value.empty()) break;
    if (value.front() != ';') return false;
    value.remove_prefix(1);
    skip_ows(value);
    // parameter = token "=" ( token / quoted-string )
    if (take_token(value).empty() || value.empty() || value.front() != '=') return false;
    value.remove_prefix(1);
    if (!value.empty() && value.front() == '"') {
      if (!take_quoted_string(value)) return false;
    } else if (take_token(value).empty()) {
      return false;
    }
  }
  return text::equals_ascii_nocase(type, "application") && text::equals_ascii_nocase(subtype, "json");
}

RouteDecision decide_route(const RouteTable& table, const RequestHead& head, const BodyRead* body) {
  const auto segment = first_path_segment(head.target);
  std::optional<Rejection> kept;
  const auto refuse = [&kept](Rejection rejection) {
    if (!kept || outranks(rejection, *kept)) kept = std::move(rejection);
  };

  for (std::size_t i = 0; i < table.routes.size(); ++i) {
    const Route& route = table.routes[i];
    if (head.method != route.method || segment != route.name) {
      refuse(not_allowed());
      continue;
    }
    if (!route.reads_body()) return Accepted{i, route.handler};

    if (head.content_type && !is_json_media_type(*head.content_type)) {
      refuse({415, std::string(kUnsupportedContentTypeText)});
      continue;
    }
    if (body == nullptr) return NeedsBody{i};
    if (!*body) {
      refuse({400, "Request body read error: " + body->error()});
      continue;
    }
    auto bound = route.bind_json(**body, head.ends);
    if (!bound) {
      refuse({400, "Request body deserialize error: " + bound.error()});
      continue;
    }
    return Accepted{i, std::move(*bound)};
  }

  // A not-found refusal is answered as not allowed, too: an unmatched request is 405, never
  // 404, whatever methods the table holds at the time (and an empty table refuses everything).
  if (!kept) return not_allowed();
  return std::move(*kept);
}

}  // namespace velaxis::http
