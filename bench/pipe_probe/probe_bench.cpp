// run_pipe_probe against the fake pipe port with real threads, clock and sleeps: the latency is
// that of the caller's 50 ms polls, and the process's thread count must not grow with probes.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "fakes/fake_named_pipes.h"
#include "os/clock.h"
#include "os/sleeper.h"
#include "os/threads.h"
#include "pipe_probe/probe.h"

namespace {

using namespace velaxis;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

void BM_PipeProbeAgainstFakePipes(benchmark::State& state) {
  // Static: detached echo and worker threads may still hold them for a moment after a probe.
  static fakes::FakeNamedPipes pipes;
  static pipe_probe::PipeProbeState probe_state;
  const pipe_probe::PipeProbeDeps deps{pipes, os::system_threads(), os::system_clock(), os::system_sleeper(),
                                       static_cast<std::uint32_t>(::getpid()), probe_state};
  const std::size_t before = thread_count();
  std::atomic<bool> sampling{true};
  std::atomic<std::size_t> most{before};
  std::thread sampler([&] {
    while (sampling) {
      std::size_t now = thread_count() - 1;  // not the sampler itself
      std::size_t seen = most;
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::size_t failures = 0;
  for (auto _ : state) {
    auto outcome = pipe_probe::run_pipe_probe(deps);
    if (!outcome || !outcome->ok) ++failures;
  }
  sampling = false;
  sampler.join();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  state.counters["threads_before"] = static_cast<double>(before);
  state.counters["threads_max_during"] = static_cast<double>(most.load());
  state.counters["threads_2s_after"] = static_cast<double>(thread_count());
  state.counters["failed"] = static_cast<double>(failures);
}
BENCHMARK(BM_PipeProbeAgainstFakePipes)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
