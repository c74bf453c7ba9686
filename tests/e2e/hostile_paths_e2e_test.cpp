// Paths a hostile local user names as the core, against the real service under Wine's SCM: a
// pipe of the user's own, in every spelling, a server, a device, a stream. Each /start and
// /owner-start is refused with the unreadable-file answer, and the user's pipe server, which
// this test runs, never sees a connection: nothing a request names makes LocalSystem connect
// anywhere. The genuine core in its verbatim "\\?\" spelling still runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/service_harness.h"
// After <windows.h>, which the harness brings.
#include <tlhelp32.h>

#include "launcher/core_verifier.h"
#include "os/utf8.h"
#include "support/json_object.h"
#include "test_core_path.h"

namespace {

using namespace velaxis::e2e;
using velaxis::test::http_get;
using velaxis::test::kTestCorePath;
using velaxis::test::member;
namespace json = velaxis::json;

const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

// A pipe server of the user's: instances that wait for a client, each with an overlapped
// connect that completes only when something opens the pipe.
class UserPipe {
 public:
  explicit UserPipe(std::string name) : name_(std::move(name)) {
    const auto wide = velaxis::os::utf8_to_wide(R"(\\.\pipe\)" + name_).value();
    for (auto& instance : instances_) {
      instance.pipe = ::CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
      instance.overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (instance.pipe == INVALID_HANDLE_VALUE) continue;
      if (!::ConnectNamedPipe(instance.pipe, &instance.overlapped) && ::GetLastError() == ERROR_PIPE_CONNECTED) {
        ::SetEvent(instance.overlapped.hEvent);
      }
    }
  }
  ~UserPipe() {
    for (auto& instance : instances_) {
      if (instance.pipe != INVALID_HANDLE_VALUE) {
        ::CancelIo(instance.pipe);
        ::CloseHandle(instance.pipe);
      }
      ::CloseHandle(instance.overlapped.hEvent);
    }
  }
  UserPipe(const UserPipe&) = delete;
  UserPipe& operator=(const UserPipe&) = delete;

  const std::string& name() const { return name_; }
  bool listening() const {
    for (const auto& instance : instances_) {
      if (instance.pipe == INVALID_HANDLE_VALUE) return false;
    }
    return true;
  }
  // How many instances some client has connected to, waiting up to `wait` for the first.
  int connections(std::chrono::milliseconds wait) const {
    int n = 0;
    for (const auto& instance : instances_) {
      if (::WaitForSingleObject(instance.overlapped.hEvent, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0) ++n;
      wait = std::chrono::milliseconds(0);
    }
    return n;
  }

 private:
  struct Instance {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
  };
  std::string name_;
  Instance instances_[4];
};

class HostilePathsE2E : public RunningServiceE2E {
 protected:
  void SetUp() override {
    RunningServiceE2E::SetUp();
    if (HasFatalFailure()) return;
    FILETIME created{}, exited{}, kernel{}, user{};
    ASSERT_TRUE(::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user));
    start_time_ = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  }

  std::optional<velaxis::test::HttpReply> post(const std::string& target, const std::string& body) {
    return velaxis::test::http_post(kPort, target, body);
  }

  std::string start(const std::string& path) {
    auto reply = post("/start", R"({"path":")" + json_text(path) + R"(","arg":"run"})");
    return reply ? reply->body : "<no reply>";
  }

  // This test process is the requester: alive, so the request goes as far as the hash.
  std::string owner_start(const std::string& path, std::uint64_t generation) {
    auto reply = post("/owner-start", R"({"path":")" + json_text(path) + R"(","arg":"run","sessionId":"hostile",)" +
                                          R"("ownerPid":)" + std::to_string(::GetCurrentProcessId()) +
                                          R"(,"ownerStartTime":)" + std::to_string(start_time_) +
                                          R"(,"ownerGeneration":)" + std::to_string(generation) +
                                          R"(,"expectedHelperBootEpoch":)" + epoch_ + "}");
    return reply ? reply->body : "<no reply>";
  }

  std::uint64_t start_time_ = 0;
};

TEST_F(HostilePathsE2E, NoPathARequestNamesMakesTheServiceConnectAndTheGenuineCoreStillRuns) {
  UserPipe pipe("velaxis-hostile-" + std::to_string(::GetCurrentProcessId()));
  ASSERT_TRUE(pipe.listening());
  const std::string& n = pipe.name();
  const std::string core(kTestCorePath);
  const std::vector<std::string> hostile = {
      R"(\\.\pipe\)" + n,
      R"(\\.\PIPE\)" + n,
      "//./pipe/" + n,
      R"(\\.\pipe\)" + n + ".",
      R"(\\?\pipe\)" + n,
      R"(\??\pipe\)" + n,
      R"(\\?\GLOBALROOT\Device\NamedPipe\)" + n,
      R"(\\localhost\pipe\)" + n,
      R"(\\127.0.0.1\pipe\)" + n,
      R"(\\?\UNC\localhost\pipe\)" + n,
      R"(\\localhost@80\dav\core.exe)",
      R"(\\.\PhysicalDrive0)",
      R"(C:\windows\NUL)",
      R"(C:\windows\con.exe)",
      R"(C:\windows\COM1.)",
      core + ":stream",
      core + ".",
      "test_core.exe",
  };
  const std::string unreadable = velaxis::launcher::digest_refusal_message(expected_digest_, "");
  std::uint64_t generation = 1;
  for (const auto& path : hostile) {
    SCOPED_TRACE(path);
    EXPECT_EQ(start(path), unreadable);
    const auto answer = owner_start(path, generation++);
    EXPECT_EQ(member(answer, "reason"), json::Value("hashIoError")) << answer;
  }
  EXPECT_EQ(pipe.connections(std::chrono::milliseconds(500)), 0) << "the service connected to the user's pipe";

  // The local file in its verbatim spelling is no hostile form: it runs.
  const std::string verbatim = core.starts_with(R"(\\?\)") ? core : R"(\\?\)" + core;
  EXPECT_EQ(start(verbatim), "");
  auto stopped = post("/stop", "");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->body, "");

  // The detector itself works: an ordinary client's open is seen.
  const auto wide = velaxis::os::utf8_to_wide(R"(\\.\pipe\)" + n).value();
  HANDLE client = ::CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_EQ(pipe.connections(std::chrono::milliseconds(5000)), 1);
  ::CloseHandle(client);
}

// The threads of a process right now.
int thread_count(DWORD pid) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int n = 0;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == pid) ++n;
  }
  ::CloseHandle(snapshot);
  return n;
}

// Once each hostile request blocked a pool thread on the user's pipe for ever: 512 of them
// starved /stop, /owner-stop and /pipe-probe, and each owner-start left a "w4b-hash" thread
// behind. 52 senders of 10 requests each now leave the other routes answering in their budgets
// and the thread count where it was. Nine in ten are version-1 /starts: under Wine an
// owner request's look-up of its connection's process (GetExtendedTcpTable) walks every socket of
// every process, so hundreds of concurrent owner-starts make the service crawl there (on Windows
// the table is the kernel's); each owner-start counts as refused whether the path check
// ("hashIoError") or that look-up ("notPermitted", which Wine sometimes fails under load) refused
// it: neither opened anything.
TEST_F(HostilePathsE2E, AStormOfHostileRequestsLeavesTheOtherRoutesAnsweringAndNoThreadBehind) {
  UserPipe pipe("velaxis-storm-" + std::to_string(::GetCurrentProcessId()));
  ASSERT_TRUE(pipe.listening());
  const auto state = scm::query(kService);
  ASSERT_TRUE(state);
  const DWORD pid = state->process_id;
  const int before = thread_count(pid);
  ASSERT_GT(before, 0);

  const std::string target = R"(\\.\pipe\)" + pipe.name();
  const std::string unreadable = velaxis::launcher::digest_refusal_message(expected_digest_, "");
  std::atomic<int> refused{0};
  std::atomic<std::uint64_t> generation{1000};
  std::vector<std::thread> senders;
  for (int s = 0; s < 52; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < 10; ++i) {
        if ((s + i) % 10 != 0) {
          if (start(target) == unreadable) ++refused;
        } else if (const auto answer = owner_start(target, generation++);
                   member(answer, "reason") == json::Value("hashIoError") ||
                   member(answer, "status") == json::Value("notPermitted")) {
          ++refused;
        }
      }
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(refused.load(), 520);

  const auto timed = [&](const std::string& what, auto request, std::chrono::milliseconds bound) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(request()) << what;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, bound) << what;
  };
  timed("/stop", [&] { return post("/stop", "").has_value(); }, std::chrono::milliseconds(2000));
  timed("/owner-stop", [&] {
    return post("/owner-stop", R"({"sessionId":"hostile","ownerPid":)" + std::to_string(::GetCurrentProcessId()) +
                                   R"(,"ownerStartTime":)" + std::to_string(start_time_) +
                                   R"(,"ownerGeneration":5000,"expectedHelperBootEpoch":)" + epoch_ + "}")
        .has_value();
  }, std::chrono::milliseconds(5000));  // its 1.6 s, and Wine's slow look-up of the connection (see above)
  timed("/pipe-probe", [&] { return http_get(kPort, "/pipe-probe").has_value(); }, std::chrono::milliseconds(5000));
  EXPECT_EQ(pipe.connections(std::chrono::milliseconds(0)), 0);

  // The hash threads are gone once their requests are: poll, they end in their own time. The
  // slack is for threads the system keeps after a storm (under Wine the count settled 4 to 6
  // above where it began); a thread left per owner-start would add 52.
  constexpr int kSlack = 8;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int after = thread_count(pid);
  while (after > before + kSlack && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    after = thread_count(pid);
  }
  EXPECT_LE(after, before + kSlack) << "before " << before;
}

}  // namespace
