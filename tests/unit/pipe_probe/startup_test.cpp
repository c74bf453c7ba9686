/*
 * Runs the startup pipe probe on a harness that uses the system clock and sleeper, and compares
 * the messages that reach a recording sink word for word. Both tests go through run() and see only
 * the log, so a probe that fails must still leave a begin line and a result line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/recording_sink.h"
#include "pipe_probe/startup.h"
#include "probe_harness.h"

namespace velaxis::pipe_probe {
namespace {

struct StartupProbe : ::testing::Test {
  std::vector<std::string> run() {
    // A fresh sink for each call, so the messages returned belong to that one run.
    fakes::RecordingSink log;
    run_startup_pipe_probe(probe.deps, log);
    return log.messages();
  }
  testing::ProbeHarness probe{os::system_clock(), os::system_sleeper()};
};

TEST_F(StartupProbe, WritesTheBeginLineThenTheResultAsJson) {
  EXPECT_EQ(run(), (std::vector<std::string>{
                       "[startup-pipe-probe] begin",
                       R"([startup-pipe-probe] result {"ok":true,"listener_ok":true,"client_connect_ok":true,)"
                       R"("roundtrip_ok":true,"timed_out":false,"error_layer":null,"error":null,)"
                       R"("pipe_name":"\\\\.\\pipe\\VelaxisPipeProbe_4242_0"})",
                   }));
}

TEST_F(StartupProbe, AProbeThatCannotStartItsWorkerIsLoggedAsTheJoinResult) {
  // Set before run(), because the probe starts its worker inside that call.
  probe.threads.fail_start(1, os::make_os_error(8, "Not enough memory resources are available"));
  const auto lines = run();
  ASSERT_EQ(lines.size(), 2u);
  // join_failure_result() is called without the injected error, so the logged line does not carry
  // that error's code or text.
  EXPECT_EQ(lines[1], "[startup-pipe-probe] result " + render_json(join_failure_result()).value());
}

}  // namespace
}  // namespace velaxis::pipe_probe
