/*
 * Builds a reply's header block in two pieces: append_reply_head writes the status line and
 * headers, and connection_tail gives the text that closes them. The split lets a head serialised
 * once go out with whichever tail a connection needs.
 */
#include "http/wire.h"

namespace velaxis::http {

std::string_view connection_tail(ConnectionTail tail) {
  switch (tail) {
    case ConnectionTail::keep_open:
      return "\r\n";
    case ConnectionTail::keep_alive:
      return "connection: keep-alive\r\n\r\n";
    case ConnectionTail::close:
      return "connection: close\r\n\r\n";
  }
  return "\r\n";
}

std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    // The caller still writes the space before the phrase, so 418 gives "HTTP/1.1 418 " and then
    // the line end.
    default: return {};
  }
}

void append_reply_head(std::string& out, const Reply& reply) {
  out += "HTTP/1.1 ";
  out += std::to_string(reply.status);
  out += ' ';
  out += reason_phrase(reply.status);
  out += "\r\n";
  if (!reply.content_type.empty()) {
    out += "content-type: ";
    out += reply.content_type;
    out += "\r\n";
  }
  for (const auto& header : reply.headers) {
    out += header.name;
    out += ": ";
    out += header.value;
    out += "\r\n";
  }
  // Written for an empty body too, as 0: on a connection that stays open the client finds the
  // reply's end by this count.
  out += "content-length: ";
  out += std::to_string(reply.body.size());
  out += "\r\n";
}

}  // namespace velaxis::http
