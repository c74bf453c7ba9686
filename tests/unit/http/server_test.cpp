#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fakes/fake_clock.h"
#include "http/server.h"
#include "hub/binding/product_routes.h"
#include "hub/binding/routes/ping.h"
#include "hub/procedures/start_params.h"
#include "os/clock.h"
#include "runtime/runtime.h"
#include "support/bounded_wait.h"
#include "support/count_down.h"
#include "support/raw_client.h"

namespace velaxis::http {
namespace {

using test::RawClient;

constexpr std::string_view kDigest = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

const std::string kPingReply =
    "HTTP/1.1 200 OK\r\n"
    "content-type: text/plain; charset=utf-8\r\n"
    "x-quillon-helper-owner-protocol: 1\r\n"
    "x-quillon-helper-boot-epoch: 1234567890123456\r\n"
    "content-length: 64\r\n"
    "\r\n" +
    std::string(kDigest);

std::string text(std::string_view status, std::string_view body, std::string_view tail = "\r\n") {
  return "HTTP/1.1 " + std::string(status) + "\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: " +
         std::to_string(body.size()) + "\r\n" + std::string(tail) + std::string(body);
}

const std::string k405 = text("405 Method Not Allowed", "HTTP method not allowed");

std::string get(std::string_view target, std::string_view extra_headers = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra_headers) + "\r\n";
}

std::string post(std::string_view target, std::string_view body, std::string_view extra_headers = "") {
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\ncontent-length: " + std::to_string(body.size()) +
         "\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

// A server on a free port with routes like the product's and some that only tests need.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(ServerOptions options) {
    server_.reset();
    if (!runtime_) {
      auto runtime = runtime::Runtime::create(2, pool_options_);
      ASSERT_TRUE(runtime) << runtime.error();
      runtime_ = std::move(*runtime);
    }
    auto table = std::make_shared<RouteTable>();
    auto& routes = table->routes;
    routes.push_back(constant_route("ping", "GET", hub::ping_reply(std::string(kDigest), 1234567890123456)));
    routes.push_back(json_route("start", "POST", Execution::io_thread, hub::read_start_params,
                                     [](const hub::StartParams& p) {
                                       return text_reply(200, "path " + std::to_string(p.path.size()) + " arg " + p.arg);
                                     }));
    // Tells which connection the request came on, as the server sees it.
    routes.push_back(json_route("ends", "POST", Execution::blocking_pool, hub::read_start_params,
                                [](const hub::StartParams&, const os::TcpEnds& ends) {
                                  return text_reply(200, std::to_string(ends.local.address) + ":" +
                                                             std::to_string(ends.local.port) + " " +
                                                             std::to_string(ends.remote.address) + ":" +
                                                             std::to_string(ends.remote.port));
                                }));
    routes.push_back(plain_route("wait", "GET", Execution::blocking_pool, [this] {
      entered_.count_down();
      release_.get_future().wait();
      return text_reply(200, "released");
    }));
    // Holds up the connection's own event loop; a server's first connection shares its loop
    // with the accept loop.
    routes.push_back(plain_route("hold-loop", "GET", Execution::io_thread, [this] {
      entered_.count_down();
      release_.get_future().wait();
      return text_reply(200, "released");
    }));
    routes.push_back(plain_route("pool", "GET", Execution::blocking_pool, [] { return text_reply(200, "from the pool"); }));
    // Work that counts its runs, and says why it was not run; "expiring" may not wait at all.
    for (const auto* name : {"queued", "expiring"}) {
      routes.push_back(plain_route(name, "GET", Execution::blocking_pool, [this] {
        ++runs_;
        return text_reply(200, "ran");
      }));
      routes.back().queue_budget = name == std::string_view("queued") ? std::chrono::steady_clock::duration(std::chrono::hours(1))
                                                                      : std::chrono::steady_clock::duration::zero();
      routes.back().on_blocking_failure = [this](const runtime::BlockingFailure& failure) {
        not_run_->count_down();
        return text_reply(200, "not run " + std::to_string(static_cast<int>(failure.kind)));
      };
    }
    // A reply far larger than what the sockets buffer: a client that does not read it stalls it.
    routes.push_back(plain_route("big", "GET", Execution::io_thread, [] { return text_reply(200, std::string(32 << 20, 'b')); }));
    routes.push_back(plain_route("throws", "GET", Execution::blocking_pool, []() -> Reply {
      throw std::runtime_error("handler failed");
    }));
    routes.push_back(plain_route("unserialisable", "GET", Execution::io_thread, [] { return json_reply(std::nullopt); }));
    auto bound = Server::bind(*runtime_, *server_clock_, std::move(table), "127.0.0.1", 0, 16, options);
    ASSERT_TRUE(bound) << bound.error().message;
    server_ = std::move(*bound);
    server_->start();
  }

  // One thread in the blocking pool, held by a /wait: whatever else needs it queues behind.
  std::unique_ptr<RawClient> fill_the_pool() {
    server_.reset();
    runtime_.reset();
    pool_options_.max_threads = 1;
    start_on_fake_clock();
    auto busy = std::make_unique<RawClient>(server_->port());
    busy->send(get("/wait"));
    entered_.wait();
    return busy;
  }

  // The product's limits, on a clock the test moves; the sweep looks at it every few
  // milliseconds.
  void start_on_fake_clock() {
    ServerOptions options;
    options.sweep_interval = std::chrono::milliseconds(2);
    server_clock_ = &clock_;
    start(options);
  }

  // Moves the clock past `timeout` until every client's connection has ended, and returns what
  // each received before its end (nothing for one that did not end). Three moves at most: the
  // server may start a connection's timeout on the clock only after the first one.
  std::vector<std::optional<std::string>> advance_until_closed(std::vector<RawClient*> clients,
                                                               std::chrono::milliseconds timeout) {
    std::vector<std::optional<std::string>> ended(clients.size());
    for (int move = 0; move < 3; ++move) {
      clock_.advance(timeout + std::chrono::seconds(1));
      bool all = true;
      for (std::size_t i = 0; i < clients.size(); ++i) {
        if (!ended[i]) ended[i] = clients[i]->read_to_end_within(std::chrono::milliseconds(500));
        all = all && ended[i].has_value();
      }
      if (all) break;
    }
    return ended;
  }

  // Returns once every worker loop has run `turns` timer waits of `period` one after another:
  // time has passed on each loop, as the loops themselves saw it.
  void let_every_loop_turn(int turns, std::chrono::milliseconds period) {
    const auto loops = runtime_->worker_contexts();
    test::CountDown done(static_cast<std::ptrdiff_t>(loops.size()));
    for (boost::asio::io_context* loop : loops) {
      boost::asio::co_spawn(
          *loop,
          [&done, turns, period]() -> boost::asio::awaitable<void> {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
            for (int turn = 0; turn < turns; ++turn) {
              timer.expires_after(period);
              co_await timer.async_wait(boost::asio::use_awaitable);
            }
            done.count_down();
          },
          boost::asio::detached);
    }
    done.wait();
  }

  void TearDown() override {
    if (server_) {
      server_->stop_gracefully();
      server_->wait_drained();
    }
    server_.reset();
    runtime_.reset();
  }

  std::string exchange(std::string_view request, bool head_request = false) {
    RawClient client(server_->port());
    client.send(request);
    return client.read_reply(head_request);
  }

  std::unique_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<Server> server_;
  fakes::FakeClock clock_;
  os::Clock* server_clock_ = &os::system_clock();  // the fake one for tests that move time
  test::CountDown entered_{1};
  std::promise<void> release_;
  runtime::BlockingPool::Options pool_options_;
  std::atomic<int> runs_{0};
  std::unique_ptr<test::CountDown> not_run_ = std::make_unique<test::CountDown>(1);
};

TEST_F(ServerTest, AnswersRoutesAndRejectionsWithExactBytes) {
  const std::string json = R"({"path":"abc","arg":"x"})";
  const struct {
    std::string_view name;
    std::string request;
    std::string reply;
  } cases[] = {
      {"ping", get("/ping"), kPingReply},
      {"ping with further segments and a query", get("/ping/extra?x=1"), kPingReply},
      {"GET of a POST route", get("/start"), k405},
      {"unknown path", get("/unknown"), k405},
      {"PUT", "PUT /ping HTTP/1.1\r\nHost: localhost\r\ncontent-length: 0\r\n\r\n", k405},
      {"JSON body", post("/start", json, "content-type: application/json; charset=utf-8\r\n"), text("200 OK", "path 3 arg x")},
      {"JSON body without content type", post("/start", json), text("200 OK", "path 3 arg x")},
      {"wrong content type", post("/start", json, "content-type: text/plain\r\n"),
       text("415 Unsupported Media Type", "The request's content-type is not supported", "connection: close\r\n\r\n")},
      {"not the record", post("/start", "{}"),
       text("400 Bad Request", "Request body deserialize error: missing field `path` at line 1 column 2")},
      {"handler on the pool", get("/pool"), text("200 OK", "from the pool")},
      {"handler that throws", get("/throws"), "HTTP/1.1 500 Internal Server Error\r\ncontent-length: 0\r\n\r\n"},
      {"unserialisable JSON", get("/unserialisable"), "HTTP/1.1 500 Internal Server Error\r\ncontent-length: 0\r\n\r\n"},
      {"absolute-form", get("http://127.0.0.1/ping"), kPingReply},
      {"absolute-form with the port, in other cases, further segments and a query",
       get("HTTP://LocalHost:" + std::to_string(server_->port()) + "/ping/x?y=1"), kPingReply},
      {"absolute-form without a path", get("http://127.0.0.1"), k405},
      {"absolute-form with a body", post("http://localhost/start", json), text("200 OK", "path 3 arg x")},
      {"HTTP/1.0 without Host", "GET /ping HTTP/1.0\r\n\r\n", kPingReply.substr(0, kPingReply.size() - 66) + "connection: close\r\n\r\n" + std::string(kDigest)},
      {"HTTP/1.0 keep-alive", "GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       kPingReply.substr(0, kPingReply.size() - 66) + "connection: keep-alive\r\n\r\n" + std::string(kDigest)},
      {"chunked body",
       "POST /start HTTP/1.1\r\nHost: localhost\r\ntransfer-encoding: chunked\r\n\r\n"
       "5\r\n{\"pat\r\n14\r\nh\":\"abcd\",\"arg\":\"y\"}\r\n0\r\n\r\n",
       text("200 OK", "path 4 arg y")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange(c.request), c.reply);
  }
}

TEST_F(ServerTest, HeadIsRefusedWithoutABody) {
  RawClient client(server_->port());
  client.send("HEAD /ping HTTP/1.1\r\nHost: localhost\r\n\r\n" + get("/ping"));
  EXPECT_EQ(client.read_reply(/*head_request=*/true), k405.substr(0, k405.size() - 23));
  // The next reply starts right after the head: no body bytes were sent for HEAD.
  EXPECT_EQ(client.read_reply(), kPingReply);
}

TEST_F(ServerTest, RefusesCrossSiteRequestsWith403) {
  const std::string forbidden = text("403 Forbidden", "Forbidden: cross-site requests are not accepted");
  for (const std::string& request : {
           get("/ping", "Origin: http://evil.example\r\n"),
           get("/ping", "Referer: http://evil.example/\r\n"),
           get("/ping", "Sec-Fetch-Site: cross-site\r\n"),
           std::string("GET /ping HTTP/1.1\r\nHost: evil.example:47991\r\n\r\n"),
           std::string("GET /ping HTTP/1.1\r\nHost: localhost.\r\n\r\n"),
       }) {
    SCOPED_TRACE(request);
    EXPECT_EQ(exchange(request), forbidden);
  }
  EXPECT_EQ(exchange(get("/ping", "Sec-Fetch-Site: none\r\n")), kPingReply);
  // An absolute-form target's authority is held to the rule of Host; only http is spoken.
  const std::string foreign_with_port = "http://evil.example:" + std::to_string(server_->port()) + "/ping";
  for (const std::string_view target : {std::string_view("http://evil.example/ping"), std::string_view(foreign_with_port),
                                        std::string_view("https://127.0.0.1/ping"), std::string_view("ftp://localhost/ping"),
                                        std::string_view("http://user@127.0.0.1/ping"), std::string_view("http:///ping")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(exchange(get(target)), forbidden);
  }
  // Host may name the port the server listens on, and no other.
  const auto port = std::to_string(server_->port());
  EXPECT_EQ(exchange("GET /ping HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n"), kPingReply);
  EXPECT_EQ(exchange("GET /ping HTTP/1.1\r\nHost: localhost:1" + port + "\r\n\r\n"), forbidden);
}

TEST_F(ServerTest, AHandlerLearnsTheConnectionItsRequestCameOn) {
  RawClient client(server_->port());
  const auto own = client.local_endpoint();
  const auto loopback = std::to_string(0x7f000001u);
  const auto expected = loopback + ":" + std::to_string(server_->port()) + " " + loopback + ":" + std::to_string(own.port());
  for (int request = 0; request < 2; ++request) {  // the same on a kept-alive connection
    client.send(post("/ends", R"(["p","q"])"));
    EXPECT_EQ(client.read_reply(), text("200 OK", expected));
  }
}

TEST_F(ServerTest, KeepsTheConnectionAlive) {
  RawClient client(server_->port());
  client.send(get("/ping"));
  EXPECT_EQ(client.read_reply(), kPingReply);
  client.send(post("/start", R"(["p","q"])"));
  EXPECT_EQ(client.read_reply(), text("200 OK", "path 1 arg q"));
  // Pipelined requests, one write: answered in order.
  client.send(get("/ping") + get("/nothing") + get("/ping"));
  EXPECT_EQ(client.read_reply(), kPingReply);
  EXPECT_EQ(client.read_reply(), k405);
  EXPECT_EQ(client.read_reply(), kPingReply);
}

TEST_F(ServerTest, ClosesAfterAnsweringARequestWhoseBodyItDidNotRead) {
  RawClient client(server_->port());
  client.send("GET /ping HTTP/1.1\r\nHost: localhost\r\ncontent-length: 11\r\n\r\nGET /ping\r\n");
  EXPECT_EQ(client.read_to_end(), kPingReply.substr(0, kPingReply.size() - 66) + "connection: close\r\n\r\n" + std::string(kDigest));
}

TEST_F(ServerTest, ReadsBodiesUpToOneMebibyte) {
  constexpr std::size_t kLimit = 1024 * 1024;
  const auto body_of = [](std::size_t size) {
    const std::string frame = R"({"arg":"z","path":"")";
    std::string body = R"({"arg":"z","path":")" + std::string(size - frame.size() - 1, 'a') + R"("})";
    return body;
  };
  ASSERT_EQ(body_of(kLimit).size(), kLimit);

  RawClient client(server_->port());
  client.send(post("/start", body_of(kLimit)));
  EXPECT_EQ(client.read_reply(), text("200 OK", "path " + std::to_string(kLimit - 21) + " arg z"));

  // One byte more is refused by its declared length, before it is read.
  client.send(post("/start", body_of(kLimit + 1)));
  EXPECT_EQ(client.read_to_end(),
            text("400 Bad Request", "Request body read error: body limit exceeded", "connection: close\r\n\r\n"));

  // A chunked body is counted as it arrives.
  RawClient chunked(server_->port());
  const std::string half(kLimit / 2 + 1, ' ');
  std::string request = "POST /start HTTP/1.1\r\nHost: localhost\r\ntransfer-encoding: chunked\r\n\r\n";
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", half.size());
  request += size_line + half + "\r\n" + size_line + half + "\r\n0\r\n\r\n";
  chunked.send(request);
  EXPECT_EQ(chunked.read_to_end(),
            text("400 Bad Request", "Request body read error: body limit exceeded", "connection: close\r\n\r\n"));
}

TEST_F(ServerTest, AnswersContinueBeforeTheBody) {
  RawClient client(server_->port());
  client.send("POST /start HTTP/1.1\r\nHost: localhost\r\nexpect: 100-continue\r\ncontent-length: 9\r\n\r\n");
  EXPECT_EQ(client.read_reply(), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send(R"(["a","b"])");
  EXPECT_EQ(client.read_reply(), text("200 OK", "path 1 arg b"));
}

TEST_F(ServerTest, AnswersAMalformedRequestAndCloses) {
  RawClient client(server_->port());
  client.send("GET /ping HTTP/1.1\r\nHost localhost\r\n\r\n");
  EXPECT_EQ(client.read_to_end(), "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");

  RawClient oversized(server_->port());
  oversized.send("GET /ping HTTP/1.1\r\nHost: localhost\r\nx-big: " + std::string(9000, 'x') + "\r\n\r\n");
  EXPECT_EQ(oversized.read_to_end(),
            "HTTP/1.1 431 Request Header Fields Too Large\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
}

// Where such a request's body ends, or which host it is for, cannot be known: it is refused and
// its connection closed, so that no part of it is read as a request of its own.
TEST_F(ServerTest, RefusesRequestsWhoseFramingIsUnclearAndCloses) {
  const std::string refused_400 = "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
  const std::string refused_501 = "HTTP/1.1 501 Not Implemented\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
  const std::string smuggled = "GET /ping HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const auto with_framing = [&](std::string_view version, std::string_view headers) {
    return "POST /start " + std::string(version) + "\r\nHost: localhost\r\n" + std::string(headers) + "\r\n" + smuggled;
  };
  const struct {
    std::string_view name;
    std::string request;
    std::string reply;
  } cases[] = {
      {"identity", with_framing("HTTP/1.1", "Transfer-Encoding: identity\r\n"), refused_400},
      {"gzip alone", with_framing("HTTP/1.1", "Transfer-Encoding: gzip\r\n"), refused_400},
      {"chunked twice", with_framing("HTTP/1.1", "Transfer-Encoding: chunked, chunked\r\n"), refused_400},
      {"chunked twice over two fields",
       with_framing("HTTP/1.1", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"), refused_400},
      {"chunked not last", with_framing("HTTP/1.1", "Transfer-Encoding: chunked, gzip\r\n"), refused_400},
      {"empty", with_framing("HTTP/1.1", "Transfer-Encoding: \r\n"), refused_400},
      {"only commas", with_framing("HTTP/1.1", "Transfer-Encoding: , ,\r\n"), refused_400},
      {"chunked then content-length",
       with_framing("HTTP/1.1", "Transfer-Encoding: chunked\r\nContent-Length: 46\r\n"), refused_400},
      {"content-length then chunked",
       with_framing("HTTP/1.1", "Content-Length: 46\r\nTransfer-Encoding: chunked\r\n"), refused_400},
      {"identity then content-length",
       with_framing("HTTP/1.1", "Transfer-Encoding: identity\r\nContent-Length: 46\r\n"), refused_400},
      {"chunked in HTTP/1.0", with_framing("HTTP/1.0", "Transfer-Encoding: chunked\r\n"), refused_400},
      {"a coding before chunked", with_framing("HTTP/1.1", "Transfer-Encoding: gzip, chunked\r\n"), refused_501},
      {"a coding before chunked, two fields",
       with_framing("HTTP/1.1", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"), refused_501},
      {"HTTP/1.1 without Host", "GET /ping HTTP/1.1\r\n\r\n" + smuggled, refused_400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server_->port());
    client.send(c.request);
    EXPECT_EQ(client.read_to_end(), c.reply);
  }
}

TEST_F(ServerTest, AcceptsTheFramingsRfc9112Allows) {
  const std::string chunked_body = "9\r\n[\"a\",\"b\"]\r\n0\r\n\r\n";
  const struct {
    std::string_view name;
    std::string request;
    std::string reply;
  } cases[] = {
      {"chunked in any case, with empty list elements",
       "POST /start HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: , CHUNKED ,\r\n\r\n" + chunked_body,
       text("200 OK", "path 1 arg b")},
      {"empty lines before the request line", "\r\n\r\n\n" + get("/ping"), kPingReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange(c.request), c.reply);
  }

  // An empty line after a body, and one sent a byte at a time, before the next request.
  RawClient client(server_->port());
  client.send(post("/start", R"(["p","q"])") + "\r\n" + get("/ping"));
  EXPECT_EQ(client.read_reply(), text("200 OK", "path 1 arg q"));
  EXPECT_EQ(client.read_reply(), kPingReply);
  client.send("\r");
  client.send("\n" + get("/ping"));
  EXPECT_EQ(client.read_reply(), kPingReply);
}

TEST_F(ServerTest, ClosesStalledRequestsButNotIdleConnections) {
  start_on_fake_clock();

  RawClient idle(server_->port());
  idle.send(get("/ping"));
  ASSERT_EQ(idle.read_reply(), kPingReply);

  RawClient stalled_head(server_->port());
  stalled_head.send("GET /ping HTTP/1.1\r\nHost: localhost\r\n");
  RawClient stalled_body(server_->port());
  const std::string whole = post("/start", R"(["a","b"])");
  stalled_body.send(whole.substr(0, whole.size() - 4));

  const auto ended = advance_until_closed({&stalled_head, &stalled_body}, ServerOptions{}.request_timeout);
  EXPECT_EQ(ended[0], "");
  // A request whose head is complete is answered before the close.
  EXPECT_EQ(ended[1], text("400 Bad Request", "Request body read error: timed out", "connection: close\r\n\r\n"));

  // The idle connection outlived both: its own timeout is far longer.
  idle.send(get("/ping"));
  EXPECT_EQ(idle.read_reply(), kPingReply);
}

TEST_F(ServerTest, ClosesIdleConnectionsAfterTheirTimeout) {
  start_on_fake_clock();

  RawClient client(server_->port());
  client.send(get("/ping"));
  ASSERT_EQ(client.read_reply(), kPingReply);
  EXPECT_EQ(advance_until_closed({&client}, ServerOptions{}.idle_timeout)[0], "");
}

// An idle service must not wake its loops once per sweep period for nothing.
TEST_F(ServerTest, LoopsWithoutConnectionsDoNotSweep) {
  using namespace std::chrono_literals;
  start_on_fake_clock();

  // N.B. An observation window, not a wait for an event: a sweep every 2 ms would read the
  // clock about fifty times in it.
  const auto before = clock_.monotonic_reads();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(clock_.monotonic_reads(), before);

  // A connection wakes its loop's sweep; once it ended, the sweep parks again.
  {
    RawClient client(server_->port());
    client.send(get("/ping"));
    ASSERT_EQ(client.read_reply(), kPingReply);
    clock_.wait_for_monotonic_reads(clock_.monotonic_reads() + 2);
  }
  bool parked = false;
  for (int window = 0; window < 100 && !parked; ++window) {
    const auto reads = clock_.monotonic_reads();
    std::this_thread::sleep_for(50ms);
    parked = clock_.monotonic_reads() == reads;
  }
  EXPECT_TRUE(parked);
}

// A parked sweep's time is as old as the last connection: a new one must not inherit it.
TEST_F(ServerTest, AConnectionToALoopThatIdledGetsItsWholeTimeout) {
  start_on_fake_clock();
  clock_.advance(ServerOptions{}.idle_timeout * 3);

  RawClient client(server_->port());
  client.send(get("/ping"));
  ASSERT_EQ(client.read_reply(), kPingReply);
  clock_.advance(ServerOptions{}.idle_timeout / 2);
  clock_.wait_for_monotonic_reads(clock_.monotonic_reads() + 2);  // a whole sweep saw that time

  client.send(get("/ping"));
  EXPECT_EQ(client.read_reply(), kPingReply);
}

TEST_F(ServerTest, GracefulStopFinishesTheRequestInFlightAndClosesIdleConnections) {
  RawClient idle(server_->port());
  idle.send(get("/ping"));
  ASSERT_EQ(idle.read_reply(), kPingReply);

  RawClient busy(server_->port());
  busy.send(get("/wait"));
  entered_.wait();

  // A request whose head has not all arrived is closed like an idle connection.
  RawClient half_sent(server_->port());
  half_sent.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: a");
  RawClient pipelined_half(server_->port());
  pipelined_half.send(get("/ping") + "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  ASSERT_EQ(pipelined_half.read_reply(), kPingReply);

  server_->stop_gracefully();
  server_->stop_gracefully();  // idempotent
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_TRUE(half_sent.closed_by_server());
  EXPECT_TRUE(pipelined_half.closed_by_server());

  auto drained = std::async(std::launch::async, [this] { server_->wait_drained(); });
  release_.set_value();
  EXPECT_EQ(busy.read_to_end(), text("200 OK", "released", "connection: close\r\n\r\n"));
  test::get_within(drained, "the server to drain");

  // Nothing is served any more.
  boost::system::error_code ec;
  try {
    RawClient late(server_->port());
    late.send(get("/ping"));
    EXPECT_TRUE(late.closed_by_server());
  } catch (const boost::system::system_error&) {
    // refused: the listener is closed
  }
}

std::string not_run(runtime::BlockingFailure::Kind kind) {
  return text("200 OK", "not run " + std::to_string(static_cast<int>(kind)), "connection: close\r\n\r\n");
}

// Nothing a client sends, or fails to read, holds a graceful stop: a request whose body is still
// arriving is closed, work still queued for the pool is answered as not run, and a reply the
// client does not read gets the stop's write time. Only the handler already running is waited
// for.
TEST_F(ServerTest, AtAGracefulStopOnlyARunningHandlerIsWaitedFor) {
  auto busy = fill_the_pool();
  RawClient queued(server_->port());
  queued.send(get("/queued"));
  RawClient stalled_body(server_->port());
  const std::string whole = post("/start", R"(["a","b"])");
  stalled_body.send(whole.substr(0, whole.size() - 4));
  RawClient not_reading(server_->port());
  not_reading.send(get("/big"));
  // N.B. The stalled body's head must have been read before the stop, or it is closed as a
  // stalled head; a /ping after it on another connection of the same loop cannot tell, so the
  // test lets every loop turn over its socket reads a few times.
  let_every_loop_turn(3, std::chrono::milliseconds(5));

  server_->stop_gracefully();
  EXPECT_EQ(queued.read_to_end(), not_run(runtime::BlockingFailure::Kind::stopped));
  EXPECT_TRUE(stalled_body.closed_by_server());

  auto drained = std::async(std::launch::async, [this] { server_->wait_drained(); });
  release_.set_value();
  EXPECT_EQ(busy->read_to_end(), text("200 OK", "released", "connection: close\r\n\r\n"));
  // The unread reply is cut off once the stop's write time has passed.
  clock_.advance(ServerOptions{}.stop_write_timeout + std::chrono::seconds(1));
  test::get_within(drained, "the server to drain");
  EXPECT_EQ(runs_.load(), 0);
}

// Work queued behind a full pool does not run when its client has gone or its budget has passed;
// a client still listening is told.
TEST_F(ServerTest, QueuedWorkWhoseClientLeftOrWhoseBudgetPassedNeverRuns) {
  auto busy = fill_the_pool();
  not_run_ = std::make_unique<test::CountDown>(2);
  {
    RawClient gone(server_->port());
    gone.send(get("/queued"));
  }
  RawClient late(server_->port());
  late.send(get("/expiring"));
  // Told at once, and the connection stays open: nothing of the request was left unread.
  EXPECT_EQ(late.read_reply(), text("200 OK", "not run " + std::to_string(static_cast<int>(runtime::BlockingFailure::Kind::expired))));
  not_run_->wait();  // the one whose client left has been given up as well

  RawClient waiting(server_->port());
  waiting.send(get("/queued"));
  release_.set_value();
  EXPECT_EQ(busy->read_reply(), text("200 OK", "released"));
  EXPECT_EQ(waiting.read_reply(), text("200 OK", "ran"));
  EXPECT_EQ(runs_.load(), 1);
}

// The accept loop's waits after a failure last an hour here: a wait where none belongs holds
// the test up until the client's read deadline fails it.
ServerOptions with_hour_long_accept_retry(std::function<boost::system::error_code(boost::system::error_code)> on_accept) {
  ServerOptions options;
  options.accept_retry_delay = std::chrono::hours(1);
  options.on_accept = std::move(on_accept);
  return options;
}

TEST_F(ServerTest, AcceptsAgainAtOnceAfterAConnectionFailedBeforeItWasAccepted) {
  std::atomic<int> accepts{0};
  start(with_hour_long_accept_retry([&accepts](boost::system::error_code ec) {
    if (accepts++ < 3) return boost::system::error_code(boost::asio::error::connection_reset);
    return ec;
  }));
  for (int i = 0; i < 3; ++i) {
    RawClient dropped(server_->port());
    EXPECT_TRUE(dropped.closed_by_server());
  }
  EXPECT_EQ(exchange(get("/ping")), kPingReply);
}

TEST_F(ServerTest, WaitsBeforeAcceptingAgainWhenOutOfDescriptors) {
  std::atomic<int> accepts{0};
  ServerOptions options = with_hour_long_accept_retry([&accepts](boost::system::error_code ec) {
    if (accepts++ == 0) return boost::system::error_code(boost::asio::error::no_descriptors);
    return ec;
  });
  start(options);
  RawClient dropped(server_->port());
  EXPECT_TRUE(dropped.closed_by_server());
  RawClient waiting(server_->port());
  waiting.send(get("/ping"));
  // Accepting again at once would take the waiting client within a few turns of every loop.
  let_every_loop_turn(20, std::chrono::milliseconds(2));
  EXPECT_EQ(accepts.load(), 1);

  // A stop ends the wait at once; the waiting client is never served.
  server_->stop_gracefully();
  server_->wait_drained();
  EXPECT_EQ(waiting.read_to_end(), "");
}

// Under Wine a client that resets before the server accepts fails that accept with a reset
// (natively the accept succeeds and the connection's first read fails). Either way the next
// client is served at once.
TEST_F(ServerTest, ServesTheNextClientAtOnceAfterClientsResetBeforeBeingAccepted) {
  std::atomic<int> failed_accepts{0};
  ServerOptions options = with_hour_long_accept_retry([&failed_accepts](boost::system::error_code ec) {
    if (ec) ++failed_accepts;
    return ec;
  });
  start(options);

  // The first connection's handler holds up the accept loop's own event loop, so that the
  // resets below all happen before the server accepts them. They stay within the listen
  // backlog: a connect beyond it would wait for an accept that cannot happen yet.
  RawClient holding(server_->port());
  holding.send(get("/hold-loop"));
  entered_.wait();
  for (int i = 0; i < 10; ++i) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), server_->port()});
    socket.set_option(boost::asio::socket_base::linger(true, 0));
    socket.close();  // a linger of zero: the close resets the connection
  }
  release_.set_value();
  EXPECT_EQ(holding.read_reply(), text("200 OK", "released"));

  EXPECT_EQ(exchange(get("/ping")), kPingReply);
#ifdef _WIN32
  EXPECT_GT(failed_accepts.load(), 0) << "the resets did not reach accept";
#endif
}

TEST(ServerBind, ReportsAnAddressInUse) {
  auto runtime = runtime::Runtime::create(1);
  ASSERT_TRUE(runtime);
  auto table = std::make_shared<RouteTable>();
  auto first = Server::bind(**runtime, os::system_clock(), table, "127.0.0.1", 0, 16);
  ASSERT_TRUE(first);
  auto second = Server::bind(**runtime, os::system_clock(), table, "127.0.0.1", (*first)->port(), 16);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().code, 0u);
  EXPECT_NE(second.error().message.find("(os error " + std::to_string(second.error().code) + ")"), std::string::npos);

  // A server that never started releases its port when destroyed.
  const auto port = (*first)->port();
  first->reset();
  EXPECT_TRUE(Server::bind(**runtime, os::system_clock(), table, "127.0.0.1", port, 16));

  EXPECT_FALSE(Server::bind(**runtime, os::system_clock(), table, "not an address", 0, 16));
}

TEST(ServerStop, BeforeStartDrainsAtOnce) {
  auto runtime = runtime::Runtime::create(1);
  ASSERT_TRUE(runtime);
  auto server = Server::bind(**runtime, os::system_clock(), std::make_shared<RouteTable>(), "127.0.0.1", 0, 16);
  ASSERT_TRUE(server);
  (*server)->stop_gracefully();
  (*server)->start();
  (*server)->wait_drained();
}

}  // namespace
}  // namespace velaxis::http
