// /ping of the real velaxis-helper.exe under the service control manager of the build's Wine
// prefix: what the composition root wires into the route table. The body is the digest the build
// baked in, and the boot epoch header names one run of the service: the same on every reply of a
// run, another after a restart.

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "build/expected_digest.h"
#include "launcher/file_digest.h"
#include "os/files.h"
#include "scm.h"
#include "support/http_get.h"
#include "test_core_path.h"

namespace {

using namespace std::chrono_literals;
namespace scm = velaxis::scm_client;
using velaxis::test::http_get;

constexpr char kService[] = "VelaxisHelperService";
constexpr std::uint16_t kPort = 47991;

// The executable as the build wrote it (a Unix path); Wine maps / to drive Z:.
std::string helper_exe() {
  std::string path = "Z:" VELAXIS_HELPER_EXE;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The header's form: an unsigned decimal number without leading zeros. Absent otherwise.
std::optional<std::uint64_t> parse_epoch(const std::string& text) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

class WinsockEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { ::WSACleanup(); }
};
const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

// Installs the service for one test and removes it afterwards, stopping it first if it runs.
class PingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The prefix's SCM may still be coming up when the first Wine process of a run asks it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      auto removed = remove_if_present();
      if (removed) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << removed.error().text();
      std::this_thread::sleep_for(200ms);
    }
    auto installed = scm::install(kService, helper_exe(), "Velaxis Helper Service");
    ASSERT_TRUE(installed) << installed.error().text();
  }

  void TearDown() override { EXPECT_TRUE(remove_if_present()); }

  static scm::ScmResult<void> remove_if_present() {
    auto state = scm::query(kService);
    if (!state) {
      if (state.error().error.code == ERROR_SERVICE_DOES_NOT_EXIST) return {};
      return std::unexpected(state.error());
    }
    // Only a running service gets a Stop: Wine kills a service that a second control reaches
    // while it has not acted on the first.
    if (state->current_state == SERVICE_RUNNING && scm::control(kService, SERVICE_CONTROL_STOP)) {
      (void)scm::wait_until_settled(kService, 20s, SERVICE_STOPPED);
    }
    return scm::uninstall(kService);
  }

  // Starts the service and waits until it runs; the process id of the run.
  static std::uint32_t start_running() {
    auto started = scm::start(kService);
    EXPECT_TRUE(started) << started.error().text();
    auto state = scm::wait_until_settled(kService, 20s);
    EXPECT_TRUE(state && state->current_state == SERVICE_RUNNING);
    return state ? state->process_id : 0;
  }

  // Stops the service and waits until its process has ended: Wine does not notice the end of a
  // service process by itself, so the next start must not race the old one for the port.
  static void stop_and_wait_for_exit(std::uint32_t pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    auto answered = scm::control(kService, SERVICE_CONTROL_STOP);
    EXPECT_TRUE(answered) << answered.error().text();
    auto stopped = scm::wait_until_settled(kService, 20s, SERVICE_STOPPED);
    EXPECT_TRUE(stopped && stopped->current_state == SERVICE_STOPPED);
    if (process != nullptr) {
      EXPECT_EQ(::WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
      ::CloseHandle(process);
    }
  }

  // One /ping on a connection of its own: its body and its epoch header.
  struct Ping {
    std::string body;
    std::optional<std::uint64_t> epoch;
  };
  static Ping ping() {
    auto reply = http_get(kPort, "/ping");
    EXPECT_TRUE(reply && reply->status == 200u);
    if (!reply) return {};
    const auto header = reply->headers.find("x-quillon-helper-boot-epoch");
    EXPECT_TRUE(header != reply->headers.end());
    if (header == reply->headers.end()) return {reply->body, std::nullopt};
    const auto epoch = parse_epoch(header->second);
    EXPECT_TRUE(epoch) << header->second;
    return {reply->body, epoch};
  }
};

TEST_F(PingE2E, AnswersTheBakedDigestWithOneEpochPerRun) {
  const std::uint32_t first_pid = start_running();
  ASSERT_NE(first_pid, 0u);
  const Ping first = ping();
  const Ping again = ping();
  ASSERT_TRUE(first.epoch && again.epoch);
  EXPECT_EQ(*again.epoch, *first.epoch);
  EXPECT_EQ(*first.epoch % 4, 0u);
  EXPECT_LT(*first.epoch, std::uint64_t{1} << 63);

  EXPECT_EQ(first.body, velaxis::build::expected_core_digest());
#ifdef VELAXIS_TEST_FLAVOUR
  // The test flavour bakes the digest of this tree's own test core.
  auto test_core = velaxis::launcher::sha256_file(velaxis::os::system_files(), std::string(velaxis::test::kTestCorePath));
  ASSERT_TRUE(test_core) << test_core.error().message;
  EXPECT_EQ(first.body, *test_core);
#endif

  stop_and_wait_for_exit(first_pid);
  ASSERT_NE(start_running(), 0u);
  const Ping restarted = ping();
  ASSERT_TRUE(restarted.epoch);
  EXPECT_NE(*restarted.epoch, *first.epoch);
  EXPECT_EQ(restarted.body, first.body);
}

}  // namespace
