// The probe over real named pipes (under Wine here), with the system's threads and clock.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "os/clock.h"
#include "os/named_pipes.h"
#include "os/sleeper.h"
#include "os/threads.h"
#include "pipe_probe/probe.h"

namespace velaxis::pipe_probe {
namespace {

// Runs the pipe probe twice in a row on a healthy system, and once against a name that another
// pipe already holds. GoogleTest builds a new fixture for each test, so state and deps start fresh
// and the first name expected in either test ends in counter 0. When the probe returns an error,
// run() records a failure but still hands back a default result, so the caller's checks go on.
struct Win32Probe : ::testing::Test {
  PipeProbeResult run() {
    auto outcome = run_pipe_probe(deps);
    EXPECT_TRUE(outcome) << outcome.error().error.message;
    return outcome.value_or(PipeProbeResult{});
  }

  PipeProbeState state;
  PipeProbeDeps deps{os::system_named_pipes(), os::system_threads(), os::system_clock(), os::system_sleeper(),
                     static_cast<std::uint32_t>(::GetCurrentProcessId()), state};
};

TEST_F(Win32Probe, AHealthySystemRoundTripsWithinTheBudgetUnderNamesWithPidAndCounter) {
  for (std::uint64_t n : {0u, 1u}) {
    SCOPED_TRACE(n);
    const PipeProbeResult result = run();
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.listener_ok);
    EXPECT_TRUE(result.client_connect_ok);
    EXPECT_TRUE(result.roundtrip_ok);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.error_layer, std::nullopt);
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.pipe_name,
              R"(\\.\pipe\VelaxisPipeProbe_)" + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(n));
  }
}

TEST_F(Win32Probe, ANameSquattedByAnotherPipeFailsAtTheListener) {
  // Built with counter 0, the number the fixture's first run uses, so run() below must ask for
  // this very name. The squatter stays open until run() has returned. The blocked listener is
  // expected as a result with ok false, not as an error, since run() expects a value.
  const std::string name = pipe_probe_name(deps.process_id, 0);
  const std::wstring wide(name.begin(), name.end());
  // N.B. A single-instance squatter: Wine ignores the first-instance flag but enforces the
  // instance limit (see the adapter test).
  HANDLE squatter = ::CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  const PipeProbeResult result = run();
  ::CloseHandle(squatter);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.listener_ok);
  EXPECT_EQ(result.error_layer, "listener");
  EXPECT_TRUE(result.error.value_or("").starts_with("listener create error: ")) << result.error.value_or("");
  EXPECT_EQ(result.pipe_name, name);
}

}  // namespace
}  // namespace velaxis::pipe_probe
