#pragma once

// A test client that speaks raw bytes, so tests see exactly what the server wrote.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace velaxis::http::testing {

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  }

  void send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

  // One whole reply: the head up to the blank line, then as many body bytes as its
  // content-length says (none when it says none). Empty when the connection closed first.
  std::string read_reply(bool head_request = false) {
    boost::system::error_code ec;
    const auto head_end = boost::asio::read_until(socket_, pending_, "\r\n\r\n", ec);
    if (ec) return {};
    std::string reply = take(head_end);
    std::size_t length = 0;
    if (const auto at = reply.find("content-length: "); at != std::string::npos) {
      length = std::stoul(reply.substr(at + 16));
    }
    if (head_request) return reply;
    if (pending_.size() < length) boost::asio::read(socket_, pending_, boost::asio::transfer_exactly(length - pending_.size()), ec);
    return reply + take(length);
  }

  // Everything until the server closes the connection.
  std::string read_to_end() {
    boost::system::error_code ec;
    boost::asio::read(socket_, pending_, ec);
    return take(pending_.size());
  }

  // True when the server has closed the connection (nothing more arrives).
  bool closed_by_server() { return read_to_end().empty(); }

 private:
  std::string take(std::size_t n) {
    const auto data = static_cast<const char*>(pending_.data().data());
    std::string out(data, n);
    pending_.consume(n);
    return out;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::streambuf pending_;
};

}  // namespace velaxis::http::testing
