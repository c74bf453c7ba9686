// The real velaxis-helper.exe under the service control manager of the build's Wine prefix:
// installed as VelaxisHelperService, started, driven over HTTP on 127.0.0.1:47991, stopped and
// uninstalled by each test. The tests share the prefix, the service name and the port, so CTest
// runs them one at a time (resource lock "wine-scm").
//
// What Wine cannot do is driven in-process by the unit tests instead: Wine never delivers
// Preshutdown, and a second control to a service that did not act on the first makes Wine kill it.

#include <winsock2.h>
#include <windows.h>
#include <userenv.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/utf8.h"
#include "scm.h"
#include "e2e/service_harness.h"
#include "support/http_get.h"
#include "support/win32/child_process.h"

namespace {

using namespace std::chrono_literals;
using velaxis::test::http_get;

using namespace velaxis::e2e;

const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

// A client connection that keeps its socket open between requests (HTTP/1.1 keep-alive).
class KeepAliveClient {
 public:
  KeepAliveClient() : s_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(kPort);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    connected_ = ::connect(s_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const DWORD timeout_ms = 20000;  // a regression fails the test instead of hanging it
    ::setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
  }
  ~KeepAliveClient() { ::closesocket(s_); }
  KeepAliveClient(const KeepAliveClient&) = delete;
  KeepAliveClient& operator=(const KeepAliveClient&) = delete;

  // One /ping whose reply leaves the connection open; false when it did not get a whole one.
  bool ping() {
    const std::string request = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47991\r\n\r\n";
    if (!connected_ || ::send(s_, request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size())) {
      return false;
    }
    std::string reply;
    char buffer[1024];
    for (;;) {
      const auto head_end = reply.find("\r\n\r\n");
      // The /ping body is the 64-digit digest.
      if (head_end != std::string::npos && reply.size() >= head_end + 4 + 64) {
        return reply.starts_with("HTTP/1.1 200 ") && reply.find("connection: close") == std::string::npos;
      }
      const int got = ::recv(s_, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      reply.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // True when the server closed the connection (an orderly end, nothing more sent).
  bool closed_by_server() {
    char buffer[64];
    return ::recv(s_, buffer, sizeof buffer, 0) == 0;
  }

 private:
  SOCKET s_;
  bool connected_ = false;
};

TEST(ServiceConsoleLaunch, SaysErrorNaming1063AndExitsWithOneWithoutBindingOrLogging) {
  // The launched process has this test's environment; the service's log is watched as well.
  LogTail log(own_helper_log());
  LogTail service_log;
  velaxis::test::ChildProcess helper("\"" + helper_exe() + "\"", {.output = true, .error_to_output = true});
  ASSERT_TRUE(helper.started()) << helper.start_error();
  const std::string output = helper.read_output();
  const auto code = helper.wait(20s);
  ASSERT_TRUE(code.has_value());

  EXPECT_EQ(*code, 1u);
  EXPECT_TRUE(output.starts_with("Error: ")) << output;
  EXPECT_NE(output.find("1063"), std::string::npos) << output;
  EXPECT_FALSE(port_answers());
  EXPECT_EQ(log.added(), "");
  EXPECT_EQ(service_log.added(), "");
}

TEST_F(ServiceE2E, StartsRunningWithStopAndPreshutdownAcceptedAndServes) {
  LogTail log;
  const scm::ServiceState state = start_and_settle();
  EXPECT_EQ(state.current_state, kRunning);
  EXPECT_EQ(state.service_type, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(state.controls_accepted, 0x101u);
  EXPECT_EQ(state.win32_exit_code, 0u);
  EXPECT_EQ(state.service_specific_exit_code, 0u);
  EXPECT_EQ(state.checkpoint, 0u);
  EXPECT_EQ(state.wait_hint, 0u);
  EXPECT_NE(state.process_id, 0u);

  auto ping = http_get(kPort, "/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200u);
  EXPECT_TRUE(ping->headers.contains("x-quillon-helper-owner-protocol"));
  EXPECT_TRUE(ping->headers.contains("x-quillon-helper-boot-epoch"));

  auto logs = http_get(kPort, "/logs");
  ASSERT_TRUE(logs);
  EXPECT_EQ(logs->status, 200u);
  EXPECT_NE(logs->body.find("[helper] startup marker QL_HELPER_PORT=47991\n"), std::string::npos) << logs->body;
  // The marker carries no "[ipc-out]" tag: it never reaches the file.
  EXPECT_EQ(log.added().find("startup marker"), std::string::npos);
}

TEST_F(ServiceE2E, StopReportsStopPendingThenStoppedAndTheProcessEndsWithZero) {
  const scm::ServiceState running = start_and_settle();
  ASSERT_EQ(running.current_state, kRunning);

  auto answered = scm::control(kService, SERVICE_CONTROL_STOP);
  ASSERT_TRUE(answered) << answered.error().text();
  // ControlService answers with the status last reported. The handler reports stop-pending
  // before it signals the body, but the body may report Stopped before the SCM answers us:
  // either is right, and stop-pending must carry its exact fields when it is what we see.
  if (answered->current_state == SERVICE_STOP_PENDING) {
    EXPECT_EQ(answered->wait_hint, 5000u);
    EXPECT_EQ(answered->checkpoint, 0u);
    EXPECT_EQ(answered->controls_accepted, 0u);
  } else {
    EXPECT_EQ(answered->current_state, kStopped);
  }

  auto stopped = scm::wait_until_settled(kService, 20s, kStopped);
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_EQ(stopped->current_state, kStopped);
  EXPECT_EQ(stopped->win32_exit_code, 0u);
  EXPECT_EQ(stopped->service_specific_exit_code, 0u);
  EXPECT_EQ(stopped->controls_accepted, 0u);
  EXPECT_EQ(stopped->checkpoint, 0u);
  EXPECT_EQ(stopped->wait_hint, 0u);

  const ProcessExit exit = wait_for_process(running.process_id, 20s);
  EXPECT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0u);
  EXPECT_FALSE(port_answers());
}

// The server closes idle keep-alive connections itself at a stop, so their closed ends linger on
// the service's side of the port; a start right after the stop must still bind it.
TEST_F(ServiceE2E, StartsAgainAtOnceAfterAStopThatClosedKeepAliveConnections) {
  ASSERT_EQ(start_and_settle().current_state, kRunning);
  std::vector<std::unique_ptr<KeepAliveClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<KeepAliveClient>());
    ASSERT_TRUE(clients.back()->ping());
  }

  auto answered = scm::control(kService, SERVICE_CONTROL_STOP);
  ASSERT_TRUE(answered) << answered.error().text();
  auto stopped = scm::wait_until_settled(kService, 20s, kStopped);
  ASSERT_TRUE(stopped) << stopped.error().text();
  ASSERT_EQ(stopped->current_state, kStopped);
  for (auto& client : clients) EXPECT_TRUE(client->closed_by_server());
  clients.clear();

  const scm::ServiceState again = start_and_settle();
  EXPECT_EQ(again.current_state, kRunning);
  EXPECT_EQ(again.win32_exit_code, 0u);
  EXPECT_EQ(again.service_specific_exit_code, 0u);
  auto ping = http_get(kPort, "/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200u);
}

TEST_F(ServiceE2E, PortAlreadyTakenStopsWithServiceSpecificFailureAndLogsTheBind) {
  LogTail log;
  struct Holder {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ~Holder() { ::closesocket(s); }
  } holder;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(kPort);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder.s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << ::WSAGetLastError();
  ASSERT_EQ(::listen(holder.s, 1), 0);

  // N.B. The service reports no start-pending: its first report is this Stopped. Windows lets
  // StartServiceW succeed; Wine then fails it with 1053 (request timeout). Either way the status
  // afterwards is what counts.
  auto started = scm::start(kService);
  if (!started) {
    EXPECT_EQ(started.error().error.code, static_cast<std::uint32_t>(ERROR_SERVICE_REQUEST_TIMEOUT));
  }
  auto stopped = scm::wait_until_settled(kService, 20s, kStopped);
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_EQ(stopped->current_state, kStopped);
  EXPECT_EQ(stopped->win32_exit_code, 1066u);
  EXPECT_EQ(stopped->service_specific_exit_code, 1u);
  EXPECT_EQ(stopped->checkpoint, 0u);
  EXPECT_EQ(stopped->wait_hint, 0u);

  // The line is written through the bounded scm log before Stopped is reported.
  const std::string added = log.added();
  EXPECT_NE(added.find("\t[scm] service body failed: bind 127.0.0.1:47991 failed: "), std::string::npos) << added;
  EXPECT_NE(added.find("(os error 10048)\n"), std::string::npos) << added;
}

TEST_F(ServiceE2E, InterrogateIsAnsweredWithoutChangingTheStatus) {
  const scm::ServiceState running = start_and_settle();
  ASSERT_EQ(running.current_state, kRunning);

  auto answered = scm::control(kService, SERVICE_CONTROL_INTERROGATE);
  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_EQ(answered->current_state, kRunning);
  EXPECT_EQ(answered->controls_accepted, 0x101u);

  auto after = scm::query(kService);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->current_state, kRunning);
  EXPECT_EQ(after->process_id, running.process_id);
  auto ping = http_get(kPort, "/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200u);
}

TEST_F(ServiceE2E, UserDefinedControlChangesNothing) {
  ASSERT_EQ(start_and_settle().current_state, kRunning);
  // The handler answers ERROR_CALL_NOT_IMPLEMENTED. Windows passes that to the caller; Wine's
  // SCM answers success whatever the handler returned.
  auto answered = scm::control(kService, 200);
  if (!answered) {
    EXPECT_EQ(answered.error().error.code, static_cast<std::uint32_t>(ERROR_CALL_NOT_IMPLEMENTED));
  }
  auto after = scm::query(kService);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->current_state, kRunning);
}

// The startup probe's result line, once the service has written it.
std::string wait_for_startup_probe_result(const LogTail& log, std::chrono::seconds bound) {
  constexpr std::string_view kResult = "\t[startup-pipe-probe] result ";
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const std::string added = log.added();
    if (auto at = added.find(kResult); at != std::string::npos) {
      if (auto end = added.find('\n', at); end != std::string::npos) return added.substr(at + kResult.size(), end - at - kResult.size());
    }
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(50ms);
  }
}

TEST_F(ServiceE2E, StartupProbeLogsItsResultAndPipeProbeAnswersJson) {
  LogTail log;
  const scm::ServiceState state = start_and_settle();
  ASSERT_EQ(state.current_state, kRunning);
  const std::string suffix = "_" + std::to_string(state.process_id) + "_";

  const std::string result = wait_for_startup_probe_result(log, 20s);
  const std::string added = log.added();
  EXPECT_NE(added.find("\t[startup-pipe-probe] begin\n"), std::string::npos) << added;
  EXPECT_EQ(result, R"({"ok":true,"listener_ok":true,"client_connect_ok":true,"roundtrip_ok":true,"timed_out":false,)"
                    R"("error_layer":null,"error":null,"pipe_name":"\\\\.\\pipe\\VelaxisPipeProbe)" + suffix + "0\"}");

  auto probe = http_get(kPort, "/pipe-probe");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 200u);
  EXPECT_EQ(probe->headers["content-type"], "application/json");
  EXPECT_EQ(probe->body, R"({"ok":true,"listener_ok":true,"client_connect_ok":true,"roundtrip_ok":true,"timed_out":false,)"
                         R"("error_layer":null,"error":null,"pipe_name":"\\\\.\\pipe\\VelaxisPipeProbe)" + suffix + "1\"}");
}

TEST_F(ServiceE2E, TwoPipeProbesAtOnceGiveOneResultAndOneBusy) {
  LogTail log;
  ASSERT_EQ(start_and_settle().current_state, kRunning);
  ASSERT_FALSE(wait_for_startup_probe_result(log, 20s).empty());

  const std::string busy = R"({"ok":false,"listener_ok":false,"client_connect_ok":false,"roundtrip_ok":false,)"
                           R"("timed_out":false,"error_layer":"busy","error":"another pipe probe is still running",)"
                           R"("pipe_name":""})";
  // Two requests sent together overlap unless one of them is delayed past the other's whole
  // probe; every answer must be a result or busy, and some pair must show one of each.
  bool overlapped = false;
  for (int attempt = 0; attempt < 20 && !overlapped; ++attempt) {
    auto first = std::async(std::launch::async, [] { return http_get(kPort, "/pipe-probe"); });
    auto second = std::async(std::launch::async, [] { return http_get(kPort, "/pipe-probe"); });
    int ok = 0;
    int busy_answers = 0;
    for (auto* reply : {&first, &second}) {
      auto answer = reply->get();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200u);
      if (answer->body == busy) {
        ++busy_answers;
      } else {
        EXPECT_TRUE(answer->body.starts_with(R"({"ok":true,)")) << answer->body;
        ++ok;
      }
    }
    overlapped = ok == 1 && busy_answers == 1;
  }
  EXPECT_TRUE(overlapped);
}

}  // namespace
