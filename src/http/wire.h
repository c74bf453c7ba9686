#pragma once

#include <string>
#include <string_view>

#include "http/reply.h"

namespace velaxis::http {

// How the reply ends the header block, after the head.
enum class ConnectionTail { keep_open, keep_alive, close };

// The fixed text that ends the header block: an optional Connection header and the blank line.
// keep_open: an HTTP/1.1 connection that stays open needs no header; keep_alive: an HTTP/1.0
// client that asked for keep-alive is told it got it.
std::string_view connection_tail(ConnectionTail tail);

// Appends the status line and the headers of `reply` (Content-Type when it has one, its own
// headers, Content-Length), without the tail.
void append_reply_head(std::string& out, const Reply& reply);

// The reason phrase of a status code ("OK", "Method Not Allowed"); empty for unknown codes.
std::string_view reason_phrase(unsigned status);

}  // namespace velaxis::http
