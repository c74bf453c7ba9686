#pragma once

// What the end-to-end tests share: the real velaxis-helper.exe under the service control manager
// of the build's Wine prefix, installed as VelaxisHelperService by each test (ServiceE2E), its
// log files, its port, and the processes it starts. Each test binary registers
// WinsockEnvironment once.

#include <winsock2.h>
#include <windows.h>
#include <userenv.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "os/utf8.h"
#include "scm.h"
#include "support/http_get.h"
#include "support/wine_path.h"

namespace velaxis::e2e {

using namespace std::chrono_literals;
namespace scm = velaxis::scm_client;



inline constexpr char kService[] = "VelaxisHelperService";
inline constexpr std::uint16_t kPort = 47991;
inline constexpr std::uint32_t kStopped = SERVICE_STOPPED;
inline constexpr std::uint32_t kRunning = SERVICE_RUNNING;

// The service executable as Wine names it.
inline std::string helper_exe() { return velaxis::test::wine_path(VELAXIS_HELPER_EXE); }

inline std::string environment(const char* name) {
  char value[MAX_PATH] = {};
  DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// The ProgramData that services get: the SCM starts them with an environment made by
// CreateEnvironmentBlock, so the same call here finds the service's log folder.
// N.B. Under Wine 8 that block says C:\users\Public (the all-users profile), unlike the
// C:\ProgramData every ordinary Wine process sees; on Windows the two agree.
inline std::string service_program_data() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token)) return environment("ProgramData");
  void* block = nullptr;
  std::string found;
  if (::CreateEnvironmentBlock(&block, token, FALSE)) {
    for (const wchar_t* entry = static_cast<const wchar_t*>(block); *entry != L'\0'; entry += ::wcslen(entry) + 1) {
      constexpr std::wstring_view kName = L"ProgramData=";
      std::wstring_view view(entry);
      if (view.size() > kName.size() && ::_wcsnicmp(entry, kName.data(), kName.size()) == 0) {
        found = velaxis::os::wide_to_utf8(view.substr(kName.size())).value_or(std::string());
      }
    }
    ::DestroyEnvironmentBlock(block);
  }
  ::CloseHandle(token);
  return found.empty() ? environment("ProgramData") : found;
}

// helper.log as the service writes it.
inline std::string service_helper_log() { return service_program_data() + "\\Velaxis\\helper.log"; }

// helper.log as a process started by this test would write it.
inline std::string own_helper_log() { return environment("ProgramData") + "\\Velaxis\\helper.log"; }

// `text` as the contents of a JSON string: the paths the tests send hold backslashes.
inline std::string json_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What helper.log gained since the test began: the file is shared by every test of the prefix.
class LogTail {
 public:
  explicit LogTail(std::string path = service_helper_log()) : path_(std::move(path)), start_(read_file(path_).size()) {}
  std::string added() const {
    std::string all = read_file(path_);
    return all.size() >= start_ ? all.substr(start_) : all;  // rotated meanwhile: all of it is new
  }

 private:
  std::string path_;
  std::size_t start_;
};

// The service process, watched by us: Wine does not notice a service process that dies.
struct ProcessExit {
  bool ended = false;
  DWORD code = 0;
};

inline ProcessExit wait_for_process(std::uint32_t pid, std::chrono::milliseconds bound) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return ProcessExit{true, 0};  // already gone, exit code unknown
  ProcessExit result;
  if (::WaitForSingleObject(process, static_cast<DWORD>(bound.count())) == WAIT_OBJECT_0) {
    result.ended = true;
    ::GetExitCodeProcess(process, &result.code);
  }
  ::CloseHandle(process);
  return result;
}

inline bool port_answers() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(kPort);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::closesocket(s);
  return connected;
}

class WinsockEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { ::WSACleanup(); }
};

class ServiceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The prefix's SCM may still be coming up when the first Wine process of a run asks it.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      auto removed = remove_leftover();
      if (removed) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << removed.error().text();
      std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(port_answers()) << "something already listens on 127.0.0.1:47991";
    auto installed = scm::install(kService, service_exe_, "Velaxis Helper Service");
    ASSERT_TRUE(installed) << installed.error().text();
    installed_ = true;
  }

  void TearDown() override {
    if (!installed_) return;
    if (auto state = scm::query(kService); state && state->current_state == kRunning) {
      // Only a service that is still running normally gets a Stop here; never a second control.
      if (scm::control(kService, SERVICE_CONTROL_STOP)) scm::wait_until_settled(kService, 20s, kStopped);
    }
    EXPECT_TRUE(scm::uninstall(kService));
  }

  // A service left behind by an interrupted run goes first.
  static scm::ScmResult<void> remove_leftover() {
    auto state = scm::query(kService);
    if (!state) {
      if (state.error().error.code == ERROR_SERVICE_DOES_NOT_EXIST) return {};
      return std::unexpected(state.error());
    }
    if (state->current_state == kRunning) {
      if (scm::control(kService, SERVICE_CONTROL_STOP)) scm::wait_until_settled(kService, 20s, kStopped);
    }
    return scm::uninstall(kService);
  }

  // Starts the service and returns its state once it is no longer start-pending.
  scm::ServiceState start_and_settle() {
    auto started = scm::start(kService);
    EXPECT_TRUE(started) << started.error().text();
    auto state = scm::wait_until_settled(kService, 20s);
    EXPECT_TRUE(state) << state.error().text();
    return state.value_or(scm::ServiceState{});
  }

  // Stops the service, waits until its process has ended (the next run needs the port), and
  // starts it again: a new run with a new boot epoch and an empty slot. Its cores live on.
  // Call it under ASSERT_NO_FATAL_FAILURE.
  void restart_service() {
    const auto state = scm::query(kService);
    ASSERT_TRUE(state) << state.error().text();
    const auto pid = state->process_id;
    ASSERT_TRUE(scm::control(kService, SERVICE_CONTROL_STOP));
    const auto stopped = scm::wait_until_settled(kService, 20s, kStopped);
    ASSERT_TRUE(stopped && stopped->current_state == kStopped);
    ASSERT_TRUE(wait_for_process(pid, 20s).ended);
    ASSERT_EQ(start_and_settle().current_state, kRunning);
  }

  // What SetUp installs; a fixture may name another build of the service in its constructor.
  std::string service_exe_ = helper_exe();
  bool installed_ = false;
};

// A test that finds the service running, with what its /ping said: the digest of the only core
// it runs and its boot epoch.
class RunningServiceE2E : public ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(start_and_settle().current_state, kRunning);
    auto ping = velaxis::test::http_get(kPort, "/ping");
    ASSERT_TRUE(ping);
    expected_digest_ = ping->body;
    epoch_ = ping->headers["x-quillon-helper-boot-epoch"];
  }

  std::string expected_digest_;
  std::string epoch_;
};

}  // namespace velaxis::e2e
