// The probe against the fake pipe port, on the real clock: each of these cases ends within a
// poll or two, far inside the budget, whichever thread gets to its step first. The cases that
// depend on the budget or the echo side's deadline are in probe_timing_test.cpp.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pipe_probe/frame.h"
#include "probe_harness.h"

namespace velaxis::pipe_probe {
namespace {

using fakes::FakeNamedPipes;
using fakes::pipe_error;
using testing::probe_name;
using Op = FakeNamedPipes::Op;

struct RealTimeProbe : ::testing::Test {
  testing::ProbeHarness probe{os::system_clock(), os::system_sleeper()};
};

// Both probes share one state: the first takes counter 0 and leaves 1, the second takes 1 and
// leaves 2. The flag must be clear again after the first, or the second would be answered as busy.
TEST_F(RealTimeProbe, HealthyRoundTripsUseCountersNAndNPlusOneAndCloseEverything) {
  for (std::uint64_t n : {0u, 1u}) {
    SCOPED_TRACE(n);
    const PipeProbeResult result = probe.run();
    EXPECT_EQ(result, (PipeProbeResult{.ok = true,
                                       .listener_ok = true,
                                       .client_connect_ok = true,
                                       .roundtrip_ok = true,
                                       .timed_out = false,
                                       .error_layer = std::nullopt,
                                       .error = std::nullopt,
                                       .pipe_name = R"(\\.\pipe\VelaxisPipeProbe_4242_)" + std::to_string(n)}));
    // A probe thread may outlast the result, so all are joined before the test counts open
    // instances and reads the flag.
    probe.threads.join_all();
    EXPECT_EQ(probe.pipes.open_instances(probe_name(n)), 0u);
    EXPECT_FALSE(probe.state.running);
  }
  EXPECT_EQ(probe.state.counter, 2u);
  // The worker and the echo side of each probe, unnamed.
  EXPECT_EQ(probe.threads.names(), (std::vector<std::string>{"", "", "", ""}));
}

// One row per failure the probe reports by itself, with the booleans it had reached.
struct FailureCase {
  const char* what;
  // May return an instance that stays open while the probe runs.
  std::function<std::unique_ptr<os::PipeInstance>(FakeNamedPipes&)> arrange;
  // True only once the listener has been both created and made non-blocking: a refused mode still
  // reports false.
  bool listener_ok;
  bool client_connect_ok;
  std::string layer;
  std::string error;
};

// Overwrites the first four bytes, so the frame passed in must hold at least a header.
std::vector<std::byte> with_length(std::span<const std::byte> frame, std::uint32_t length) {
  std::vector<std::byte> changed(frame.begin(), frame.end());
  std::memcpy(changed.data(), &length, 4);
  return changed;
}

TEST_F(RealTimeProbe, EachFailureIsReportedWithItsLayerAndMessage) {
  const std::string denied = pipe_error(5).message;
  const std::string gone = pipe_error(109).message;
  const FailureCase kCases[] = {
      {"malformed name", [](auto& p) {
         // The first name check of a probe is the listener's; the second belongs to the client.
         p.fail_nth(Op::check_name, 1, pipe_error(123));
         return nullptr;
       }, false, false, "name",
       "ns name error: " + pipe_error(123).message},
      {"create fails", [](auto& p) {
         p.fail_nth(Op::create_first, 1, pipe_error(5));
         return nullptr;
       }, false, false, "listener",
       "listener create error: " + denied},
      {"name squatted by another instance",
       [](auto& p) { return p.create_instance(probe_name(0), os::PipeInstanceKind::first).value(); },
       false, false, "listener", "listener create error: " + denied},
      {"non-blocking mode refused", [](auto& p) {
         p.fail_nth(Op::set_wait_mode, 1, pipe_error(87));
         return nullptr;
       }, false, false,
       "listener", "set_nonblocking error: " + pipe_error(87).message},
      {"reading the echoed payload fails", [](auto& p) {
         // The client's first read takes the header, the second the payload, so by now the
         // connection counts as made.
         p.fail_nth(Op::client_read, 2, pipe_error(109));
         return nullptr;
       }, true,
       true, "roundtrip", "roundtrip io error: " + gone},
      {"echo changes a payload byte",
       [](auto& p) {
         p.set_write_filter(FakeNamedPipes::Side::server, [](std::span<const std::byte> data) {
           std::vector<std::byte> changed(data.begin(), data.end());
           // The echo writes header and payload separately; matching on the size of 21 leaves the
           // four-byte header as it was.
           if (changed.size() == kProbePayload.size()) changed.back() = std::byte{'2'};
           return changed;
         });
         return nullptr;
       },
       true, true, "roundtrip", "payload mismatch"},
      {"echo announces 20 bytes",
       [](auto& p) {
         p.set_write_filter(FakeNamedPipes::Side::server, [](std::span<const std::byte> data) {
           // Only the header changes: 20 is within the limit but is not the 21 the client sent, so
           // it counts as a mismatch, not as a failed read.
           return data.size() == 4 ? with_length(data, 20) : std::vector<std::byte>(data.begin(), data.end());
         });
         return nullptr;
       },
       true, true, "roundtrip", "payload mismatch"},
      {"echo announces more than a frame may hold",
       [](auto& p) {
         p.set_write_filter(FakeNamedPipes::Side::server, [](std::span<const std::byte> data) {
           // An announced length over the limit is also a mismatch; the client does not wait for
           // that many bytes.
           return data.size() == 4 ? with_length(data, 0xFFFFFFFF) : std::vector<std::byte>(data.begin(), data.end());
         });
         return nullptr;
       },
       true, true, "roundtrip", "payload mismatch"},
      {"client sends a frame over 64 KiB: the echo side refuses it and closes",
       [](auto& p) {
         // The filter ignores what the client meant to send. The header says 65537, one over the
         // limit, so the echo closes and the client's read of the answer fails.
         p.set_write_filter(FakeNamedPipes::Side::client, [](std::span<const std::byte>) {
           return encode_frame(std::vector<std::byte>(kMaxFrameLength + 1, std::byte{'x'}));
         });
         return nullptr;
       },
       true, true, "roundtrip", "roundtrip io error: " + gone},
      {"client sends a frame of exactly 64 KiB: echoed, so only the payload differs",
       [](auto& p) {
         // At 65536 the echo still answers, so the client gets a valid frame that is not its own
         // payload.
         p.set_write_filter(FakeNamedPipes::Side::client, [](std::span<const std::byte>) {
           return encode_frame(std::vector<std::byte>(kMaxFrameLength, std::byte{'x'}));
         });
         return nullptr;
       },
       true, true, "roundtrip", "payload mismatch"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new harness for each row starts the counter at 0 and the fake's call counts at none, which
    // the squatted name and the numbered failures depend on.
    testing::ProbeHarness fresh{os::system_clock(), os::system_sleeper()};
    // Kept in a variable so that a squatting instance stays open through the run; it is null in
    // the other rows. Being declared after the harness, it is destroyed before the pipes.
    const std::unique_ptr<os::PipeInstance> squatter = c.arrange(fresh.pipes);
    const PipeProbeResult result = fresh.run();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.listener_ok, c.listener_ok);
    EXPECT_EQ(result.client_connect_ok, c.client_connect_ok);
    EXPECT_FALSE(result.roundtrip_ok);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.error_layer, c.layer);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.pipe_name, probe_name(0));
    fresh.threads.join_all();
    EXPECT_FALSE(fresh.state.running);
  }
}

TEST_F(RealTimeProbe, AWorkerThatCannotStartEndsTheProbeWithoutAResultAndFreesIt) {
  // The first thread a probe starts is its worker, the second the echo side.
  probe.threads.fail_start(1, os::make_os_error(8, "Not enough memory resources are available"));
  auto outcome = run_pipe_probe(probe.deps);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().error.code, 8u);
  EXPECT_FALSE(probe.state.running);
  // The failure applied to that one start only. A flag left set would make this run come back
  // busy.
  EXPECT_TRUE(probe.run().ok);
}

TEST_F(RealTimeProbe, AnEchoThreadThatCannotStartEndsTheProbeWithoutAResultAndClosesTheListener) {
  // By the second start the listener already exists, so this failure has something to close.
  probe.threads.fail_start(2, os::make_os_error(8, "Not enough memory resources are available"));
  auto outcome = run_pipe_probe(probe.deps);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().error.code, 8u);
  // The worker did start here, and must have ended before the flag and the open instances are
  // checked.
  probe.threads.join_all();
  EXPECT_FALSE(probe.state.running);
  EXPECT_EQ(probe.pipes.open_instances(probe_name(0)), 0u);
  // The echo thread is started before the client opens, so the probe stops without ever
  // connecting.
  EXPECT_EQ(probe.pipes.calls(Op::open_client), 0u);
}

}  // namespace
}  // namespace velaxis::pipe_probe
