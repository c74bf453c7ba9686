#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "os/clock.h"
#include "os/error.h"
#include "os/named_pipes.h"
#include "os/sleeper.h"
#include "os/threads.h"
#include "pipe_probe/result.h"

namespace velaxis::pipe_probe {

// The longest the caller of run_pipe_probe waits, and how often it looks whether the probe is done.
inline constexpr std::chrono::milliseconds kCallerBudget{1500};
inline constexpr std::chrono::milliseconds kPollInterval{50};
// How long the echo side waits for the client to connect.
inline constexpr std::chrono::milliseconds kEchoAcceptDeadline{1200};

inline constexpr std::string_view kPipeNamePrefix = "Velaxis";

// The cross-probe state of the process: the single-flight flag and the counter that makes each
// probe's pipe name new. One per process, made by the composition root.
struct PipeProbeState {
  // Set by the caller that starts a probe; cleared by that probe's worker thread when it ends,
  // which may be after its caller has given up waiting.
  std::atomic<bool> running{false};
  // Probes started so far (busy answers do not count); a probe's pipe name holds the value
  // before its increment.
  std::atomic<std::uint64_t> counter{0};
};

struct PipeProbeDeps {
  os::NamedPipes& pipes;
  os::Threads& threads;
  os::Clock& clock;
  os::Sleeper& sleeper;
  std::uint32_t process_id = 0;
  PipeProbeState& state;
};

// A probe that could not start its worker or echo thread: it has no result to give.
struct PipeProbeAborted {
  os::OsError error;
};

using PipeProbeOutcome = std::expected<PipeProbeResult, PipeProbeAborted>;

// "\\.\pipe\VelaxisPipeProbe_{pid}_{counter}".
std::string pipe_probe_name(std::uint32_t process_id, std::uint64_t counter);

// Creates a named pipe, connects to it from a worker thread, sends the probe payload through it
// and has an echo thread send it back; reports which layer worked. Blocks the calling thread
// for at most about kCallerBudget; a worker still running then is left to end by itself. Call
// it on a thread that may block (the blocking pool).
PipeProbeOutcome run_pipe_probe(const PipeProbeDeps& deps);

}  // namespace velaxis::pipe_probe
