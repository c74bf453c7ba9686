// How long a Stop takes under Wine's SCM while clients do what they like: whatever a client
// sends, or leaves unsent, the service reaches Stopped within the 5 s wait hint of its
// stop-pending report. Only what the service itself waits for (a version-1 /stop waiting for its
// core to exit) may take longer; that is not staged here.
//
// An open that stalls (an oplock on the file, a slow volume) cannot be staged under Wine, which
// has no oplocks: the rows with a hash use a file that takes a while to read instead.

#include <winsock2.h>
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/service_harness.h"
#include "scm.h"
#include "support/http_get.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace velaxis::e2e;
using velaxis::test::http_get;
using velaxis::test::http_post;

const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

// The wait hint of the stop-pending report.
constexpr auto kWaitHint = 5000ms;

// A client connection that sends what the test says and then does nothing.
class Client {
 public:
  Client() : s_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(kPort);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    connected_ = ::connect(s_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::closesocket(s_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool send(const std::string& bytes) {
    return connected_ && ::send(s_, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
  }

 private:
  SOCKET s_;
  bool connected_ = false;
};

// A file that takes a while to hash, just below the size bound of a core file (larger ones are
// refused before any read): sparse, so it costs no disk.
std::string make_large_file(const velaxis::test::ScratchDir& dir) {
  const std::string path = dir.path("large.exe");
  HANDLE file = ::CreateFileW(dir.wide("large.exe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER size{};
  size.QuadPart = 250LL << 20;
  EXPECT_TRUE(::SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
  EXPECT_TRUE(::SetEndOfFile(file));
  ::CloseHandle(file);
  return path;
}

// True once the service holds `path` open against writers: its hash of the file is under way.
bool held_by_the_service(const velaxis::test::ScratchDir& dir) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    HANDLE probe = ::CreateFileW(dir.wide("large.exe").c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(probe);
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::uint64_t own_start_time() {
  FILETIME created{}, exited{}, kernel{}, user{};
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

class StopE2E : public ServiceE2E {
 public:
  // What a row leaves running while the Stop is sent: connections, and requests in flight on
  // threads of their own (each gets some answer or a closed connection; neither is examined).
  struct Staged {
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::future<void>> requests;
  };

  void in_flight(Staged& staged, std::function<void()> request) {
    staged.requests.push_back(std::async(std::launch::async, std::move(request)));
  }

  void idle(Staged& staged) {
    staged.clients.push_back(std::make_unique<Client>());
    ASSERT_TRUE(staged.clients.back()->send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  void stalled_head(Staged& staged) {
    staged.clients.push_back(std::make_unique<Client>());
    ASSERT_TRUE(staged.clients.back()->send("POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Len"));
  }
  void stalled_body(Staged& staged) {
    staged.clients.push_back(std::make_unique<Client>());
    ASSERT_TRUE(staged.clients.back()->send(
        "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
        "{\"path\":\"C:"));
  }
  void hashing_start(Staged& staged) {
    const std::string body = R"({"path":")" + json_text(large_) + R"(","arg":"run"})";
    in_flight(staged, [body] { http_post(kPort, "/start", body); });
    ASSERT_TRUE(held_by_the_service(dir_));
  }
  void hashing_owner_start(Staged& staged) {
    const auto ping = http_get(kPort, "/ping");
    ASSERT_TRUE(ping);
    const std::string body = R"({"path":")" + json_text(large_) + R"(","arg":"run","sessionId":"stop-e2e","ownerPid":)" +
                             std::to_string(::GetCurrentProcessId()) + R"(,"ownerStartTime":)" +
                             std::to_string(own_start_time()) + R"(,"ownerGeneration":1,"expectedHelperBootEpoch":)" +
                             ping->headers.at("x-quillon-helper-boot-epoch") + "}";
    in_flight(staged, [body] { http_post(kPort, "/owner-start", body); });
    ASSERT_TRUE(held_by_the_service(dir_));
  }
  void pipe_probe(Staged& staged) {
    in_flight(staged, [] { http_get(kPort, "/pipe-probe"); });
  }

 protected:
  velaxis::test::ScratchDir dir_;
  const std::string large_ = make_large_file(dir_);
};

TEST_F(StopE2E, EveryClientStateReachesStoppedWithinTheWaitHint) {
  using Stage = void (StopE2E::*)(Staged&);
  const struct {
    const char* what;
    std::vector<Stage> stages;
  } cases[] = {
      {"idle", {&StopE2E::idle}},
      {"a stalled head", {&StopE2E::stalled_head}},
      {"a stalled body", {&StopE2E::stalled_body}},
      {"a /start hashing a large file", {&StopE2E::hashing_start}},
      {"an owner-start hashing a large file", {&StopE2E::hashing_owner_start}},
      {"a /pipe-probe in flight", {&StopE2E::pipe_probe}},
      {"all of them at once",
       {&StopE2E::idle, &StopE2E::stalled_head, &StopE2E::stalled_body, &StopE2E::hashing_start,
        &StopE2E::hashing_owner_start, &StopE2E::pipe_probe}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const scm::ServiceState running = start_and_settle();
    ASSERT_EQ(running.current_state, kRunning);
    Staged staged;
    for (Stage stage : c.stages) {
      ASSERT_NO_FATAL_FAILURE((this->*stage)(staged));
    }

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(scm::control(kService, SERVICE_CONTROL_STOP));
    const auto stopped = scm::wait_until_settled(kService, 60s, kStopped);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    ASSERT_TRUE(stopped) << stopped.error().text();
    EXPECT_EQ(stopped->current_state, kStopped);
    EXPECT_EQ(stopped->win32_exit_code, 0u);
    EXPECT_LT(took, kWaitHint) << took.count() << " ms";
    std::printf("%s: Stopped %lld ms after the Stop\n", c.what, static_cast<long long>(took.count()));
    // The next row needs the port, and the file free of the old process's hold.
    EXPECT_TRUE(wait_for_process(running.process_id, 20s).ended);
    staged.clients.clear();
    for (auto& request : staged.requests) request.wait();
  }
}

}  // namespace
