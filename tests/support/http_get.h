#pragma once

// Minimal HTTP/1.1 GET and POST against 127.0.0.1 for tests that talk to a real server.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace velaxis::test {

struct HttpReply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Reads one response from a connected socket; absent when that fails.
inline std::optional<HttpReply> read_reply(boost::asio::ip::tcp::socket& socket) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::system::error_code ec;
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response, ec);
  if (ec) return std::nullopt;
  HttpReply reply{response.result_int(), {}, response.body()};
  for (const auto& field : response) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    reply.headers[name] = std::string(field.value());
  }
  return reply;
}

// A request for a fresh connection that closes after it; the caller's fields may replace these.
template <class Body>
boost::beast::http::request<Body> new_request(boost::beast::http::verb verb, std::uint16_t port,
                                              const std::string& target) {
  boost::beast::http::request<Body> request(verb, target, 11);
  request.set(boost::beast::http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(boost::beast::http::field::connection, "close");
  return request;
}

// Sends one request on a fresh connection to 127.0.0.1 and reads the response; absent when the
// connection or the exchange fails.
template <class Body>
std::optional<HttpReply> send_request(std::uint16_t port, const boost::beast::http::request<Body>& request) {
  using boost::asio::ip::tcp;
  boost::asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) return std::nullopt;
  boost::beast::http::write(socket, request, ec);
  if (ec) return std::nullopt;
  return read_reply(socket);
}

// `headers` are added to the request.
inline std::optional<HttpReply> http_get(std::uint16_t port, const std::string& target,
                                         const std::map<std::string, std::string>& headers = {}) {
  namespace http = boost::beast::http;
  auto request = new_request<http::empty_body>(http::verb::get, port, target);
  for (const auto& [name, value] : headers) request.set(name, value);
  return send_request(port, request);
}

// A POST with a JSON body.
inline std::optional<HttpReply> http_post(std::uint16_t port, const std::string& target, const std::string& body) {
  namespace http = boost::beast::http;
  auto request = new_request<http::string_body>(http::verb::post, port, target);
  if (!body.empty()) request.set(http::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();
  return send_request(port, request);
}

}  // namespace velaxis::test
