#include "http_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace velaxis::ctl {

HttpOutcome http_get(std::uint16_t port, const std::string& target, std::chrono::milliseconds bound) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  using boost::asio::ip::tcp;

  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::connection, "close");
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  bool connected = false;
  bool done = false;

  // Set once for the whole chain: with a bound of 2 s, a connect that takes 0.5 s leaves 1.5 s for
  // write and read.
  stream.expires_after(bound);
  stream.async_connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port), [&](beast::error_code ec) {
    if (ec) return;
    connected = true;
    http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
      if (ec) return;
      http::async_read(stream, buffer, response, [&](beast::error_code ec, std::size_t) { done = !ec; });
    });
  });
  // Returns once no step is pending; the handlers use the locals above by reference, which
  // therefore outlive them.
  io.run();

  HttpOutcome outcome;
  if (!done) {
    outcome.failure = connected ? HttpFailure::no_answer : HttpFailure::refused;
    return outcome;
  }
  HttpReply reply{response.result_int(), {}, response.body()};
  for (const auto& field : response) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // A header that occurs twice keeps its last value.
    reply.headers[name] = std::string(field.value());
  }
  outcome.reply = std::move(reply);
  return outcome;
}

}  // namespace velaxis::ctl
