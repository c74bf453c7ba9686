#pragma once

#include <boost/beast/http/message.hpp>

namespace velaxis::http {

// RFC 9112's rules for a request head that the parser lets through but a server must refuse,
// because where its body ends, or which host it is for, cannot be known: a Transfer-Encoding
// whose final coding is not chunked (or that applies chunked twice, or is empty), one beside a
// Content-Length or in an HTTP/1.0 request, and an HTTP/1.1 request without Host. Such a
// request would otherwise leave its body to be read as the next request.
//
// The status to refuse the request with before closing the connection (400, or 501 for a
// coding before chunked that the server does not implement); 0 when the head may be served.
unsigned framing_refusal(const boost::beast::http::request_header<>& head);

}  // namespace velaxis::http
