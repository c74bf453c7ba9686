#pragma once

// A test client that speaks raw bytes, so tests see exactly what the server wrote. Every read
// has a deadline: a server that never answers fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace velaxis::test {

class RawClient {
 public:
  // Long enough for a loaded machine running the server under Wine or a sanitizer.
  static constexpr std::chrono::seconds kReadDeadline{20};

  explicit RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  }

  void send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  // The client's own end of the connection.
  boost::asio::ip::tcp::endpoint local_endpoint() const { return socket_.local_endpoint(); }

  // One whole reply: the head up to the blank line, then as many body bytes as its
  // content-length says (none when it says none). Empty when the connection closed first.
  std::string read_reply(bool head_request = false) {
    std::size_t head_end = 0;
    const auto head_read = run_until_deadline(kReadDeadline, [&](auto done) {
      boost::asio::async_read_until(socket_, pending_, "\r\n\r\n", [&head_end, done](auto ec, std::size_t n) {
        head_end = n;
        done(ec);
      });
    });
    if (!head_read) {
      ADD_FAILURE() << "no reply head within the read deadline";
      return {};
    }
    if (*head_read) return {};
    std::string reply = take(head_end);
    std::size_t length = 0;
    if (const auto at = reply.find("content-length: "); at != std::string::npos) {
      length = std::stoul(reply.substr(at + 16));
    }
    if (head_request) return reply;
    if (pending_.size() < length) {
      const auto missing = length - pending_.size();
      const auto body_read = run_until_deadline(kReadDeadline, [&](auto done) {
        boost::asio::async_read(socket_, pending_, boost::asio::transfer_exactly(missing),
                                [done](auto ec, std::size_t) { done(ec); });
      });
      if (!body_read) ADD_FAILURE() << "no whole reply body within the read deadline";
    }
    return reply + take(std::min(length, pending_.size()));
  }

  // Everything until the server closes the connection.
  std::string read_to_end() {
    auto all = read_to_end_within(kReadDeadline);
    if (!all) {
      ADD_FAILURE() << "the server did not close the connection within the read deadline";
      return take(pending_.size());
    }
    return *all;
  }

  // Everything until the server closes the connection, if it does so within `wait`; otherwise
  // nothing, and what arrived meanwhile stays for the next read.
  std::optional<std::string> read_to_end_within(std::chrono::steady_clock::duration wait) {
    const auto read = run_until_deadline(wait, [&](auto done) {
      boost::asio::async_read(socket_, pending_, [done](auto ec, std::size_t) { done(ec); });
    });
    if (!read) return std::nullopt;
    return take(pending_.size());
  }

  // True when the server has closed the connection without sending anything more.
  bool closed_by_server() { return read_to_end().empty(); }

 private:
  // Runs one asynchronous read that `start` begins (it calls done(error) when it completes) for
  // at most `wait`. The read's error, or nothing when the deadline passed first.
  template <class Start>
  std::optional<boost::system::error_code> run_until_deadline(std::chrono::steady_clock::duration wait, Start start) {
    std::optional<boost::system::error_code> result;
    io_.restart();
    start([&result](boost::system::error_code ec) { result = ec; });
    io_.run_for(wait);
    if (result) return result;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    io_.restart();
    io_.run();  // the cancelled read completes
    return std::nullopt;
  }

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

}  // namespace velaxis::test
