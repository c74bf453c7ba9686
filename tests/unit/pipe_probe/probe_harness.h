#pragma once

// What the probe tests share: the fake pipe port, the process-wide probe state and the deps.

#include <cstdint>
#include <string>

#include "fakes/fake_named_pipes.h"
#include "fakes/fake_threads.h"
#include "os/clock.h"
#include "os/sleeper.h"
#include "pipe_probe/probe.h"

namespace velaxis::pipe_probe::testing {

inline constexpr std::uint32_t kPid = 4242;

inline std::string probe_name(std::uint64_t counter) { return pipe_probe_name(kPid, counter); }

struct ProbeHarness {
  ProbeHarness(os::Clock& clock, os::Sleeper& sleeper) : deps{pipes, threads, clock, sleeper, kPid, state} {}

  PipeProbeResult run() {
    auto outcome = run_pipe_probe(deps);
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(PipeProbeResult{});
  }

  fakes::FakeNamedPipes pipes;
  PipeProbeState state;
  // Declared after what the probe's threads use: it joins them first when destroyed.
  fakes::FakeThreads threads;
  PipeProbeDeps deps;
};

}  // namespace velaxis::pipe_probe::testing
