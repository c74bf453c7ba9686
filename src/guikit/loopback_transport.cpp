/*
 * Carries one request to the loopback service and waits for the reply, using asynchronous
 * operations only to get a time limit on them. Each exchange has its own io_context and
 * connection, so nothing but the port outlasts a call. Connect, write and read are chained
 * handlers, and two flags record how far the chain came.
 */
#include "guikit/loopback_transport.h"

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace velaxis::guikit {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::asio::ip::tcp;

class LoopbackTransport final : public Transport {
 public:
  explicit LoopbackTransport(std::uint16_t port) : port_(port) {}

  std::expected<HttpReply, TransportFailure> exchange(const HttpRequest& request) override {
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    const bool post = request.method == HttpRequest::Method::post;
    http::request<http::string_body> req(post ? http::verb::post : http::verb::get, request.target, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::connection, "close");
    if (post) {
      req.set(http::field::content_type, "application/json");
      req.body() = request.body;
    }
    // Sets Content-Length from the body, so it has to follow the body's assignment.
    req.prepare_payload();
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    bool connected = false;
    bool done = false;

    // One expiry for the whole exchange: the route's time limit covers connect, write and read.
    stream.expires_after(request.timeout);
    // The handlers refer to locals of this function, which works because io.run() below returns
    // only once the last of them has finished.
    stream.async_connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port_), [&](beast::error_code ec) {
      if (ec) return;
      connected = true;
      http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
        if (ec) return;
        http::async_read(stream, buffer, res, [&](beast::error_code ec, std::size_t) { done = !ec; });
      });
    });
    io.run();
    // The flag alone picks the failure: a connect that runs out of time counts as refused, and an
    // error after connecting counts as timed_out.
    if (!done) return std::unexpected(connected ? TransportFailure::timed_out : TransportFailure::refused);
    HttpReply reply{res.result_int(), std::nullopt, std::move(res.body())};
    if (const auto it = res.find("x-quillon-helper-boot-epoch"); it != res.end()) {
      reply.boot_epoch = std::string(it->value());
    }
    return reply;
  }

 private:
  std::uint16_t port_;
};

}  // namespace

std::unique_ptr<Transport> make_loopback_transport(std::uint16_t port) {
  return std::make_unique<LoopbackTransport>(port);
}

}  // namespace velaxis::guikit
