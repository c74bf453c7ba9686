// /ping of the real velaxis-helper.exe under the service control manager of the build's Wine
// prefix: what the composition root wires into the route table. The body is the digest the build
// baked in, and the boot epoch header names one run of the service: the same on every reply of a
// run, another after a restart.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "build/expected_digest.h"
#include "e2e/service_harness.h"
#include "launcher/file_digest.h"
#include "os/files.h"
#include "support/http_get.h"
#include "test_core_path.h"

namespace {

using namespace std::chrono_literals;
using namespace velaxis::e2e;
using velaxis::test::http_get;

const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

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

class PingE2E : public ServiceE2E {
 protected:
  // Starts the service and waits until it runs; the process id of the run.
  std::uint32_t start_running() {
    const scm::ServiceState state = start_and_settle();
    EXPECT_EQ(state.current_state, kRunning);
    return state.current_state == kRunning ? state.process_id : 0;
  }

  // Stops the service and waits until its process has ended: Wine does not notice the end of a
  // service process by itself, so the next start must not race the old one for the port.
  static void stop_and_wait_for_exit(std::uint32_t pid) {
    auto answered = scm::control(kService, SERVICE_CONTROL_STOP);
    EXPECT_TRUE(answered) << answered.error().text();
    auto stopped = scm::wait_until_settled(kService, 20s, kStopped);
    EXPECT_TRUE(stopped && stopped->current_state == kStopped);
    EXPECT_TRUE(wait_for_process(pid, 20s).ended);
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
