#pragma once

#include <list>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/route.h"
#include "http/server_core.h"
#include "runtime/queued_work.h"

namespace velaxis::http {

// One client connection: reads requests one after another, routes each and writes its reply.
// Lives in the coroutine of run(), on its worker's loop.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // What the connection is doing, for the sweep and for a graceful stop.
  enum class Phase { idle, reading_head, reading_body, processing, writing, lingering };

  Connection(std::shared_ptr<ServerCore> core, LoopConnections& hub, Socket socket);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  boost::asio::awaitable<void> run();

  // Called by the sweep: closes the connection if its deadline passed in a phase that has one,
  // and gives up work still queued for the blocking pool past its budget.
  void sweep(Clock::time_point now);
  // Called at a graceful stop, with the time. Nothing a client sends or fails to read may hold
  // the stop: a connection waiting for a request, for the rest of one (head or body), or only
  // draining what a client still sends after the last reply is closed; work still queued for
  // the blocking pool is given up and answered as not run; a reply being written gets at most
  // the stop's write time. Only a handler already running is waited for.
  void stop(Clock::time_point now);

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  // The reply to one request: a prepared constant one, or one built for it.
  struct Answer {
    std::shared_ptr<const PreparedReply> prepared;
    std::optional<Reply> reply;
  };

  void enter(Phase phase);
  void close();
  boost::asio::awaitable<boost::system::error_code> read_some();
  void skip_empty_lines();
  // Starts a new request and reads until its head is complete.
  boost::asio::awaitable<boost::system::error_code> read_request_head();
  boost::asio::awaitable<void> refuse_malformed_head(const boost::system::error_code& ec);
  // The connection's own end and the client's.
  os::TcpEnds ends() const;
  // A refusal of the request before routing, or nothing when it may be routed.
  std::optional<Reply> guard() const;
  // Routes the request (reading its body when the route wants one) and runs its handler.
  boost::asio::awaitable<Answer> route();
  // Writes the answer; true when the connection stays open for the next request.
  boost::asio::awaitable<bool> write_answer(const Answer& answer);
  boost::asio::awaitable<BodyRead> read_body();
  boost::asio::awaitable<Reply> run_handler(const Route& route, Handler handler);
  boost::asio::awaitable<bool> write_reply(const Reply& reply, bool keep_alive, bool head_request);
  // Writes head, the connection header and (unless HEAD) body; false when the write failed.
  boost::asio::awaitable<bool> write_parts(std::string_view head, std::string_view body, bool keep_alive,
                                           bool head_request);
  boost::asio::awaitable<bool> write_prepared(const PreparedReply& reply, bool keep_alive, bool head_request);
  boost::asio::awaitable<void> write_and_close(unsigned status);
  boost::asio::awaitable<void> linger();
  // While work of this connection waits on the blocking pool, a client that closes the
  // connection withdraws it: nobody would read its answer.
  void watch_for_client_close(std::shared_ptr<runtime::QueuedWork> queued);

  std::shared_ptr<ServerCore> core_;
  LoopConnections& hub_;
  std::list<Connection*>::iterator registration_;
  Socket socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::string head_;  // the serialised head of the reply being written, reused
  Phase phase_ = Phase::idle;
  Clock::time_point deadline_{};
  bool http10_ = false;
  bool body_timed_out_ = false;  // set by the sweep; the connection closes after its reply
  // The request's work while it is with the blocking pool; null otherwise.
  std::shared_ptr<runtime::QueuedWork> queued_;
};

}  // namespace velaxis::http
