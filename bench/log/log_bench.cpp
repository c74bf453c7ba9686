// Per-call cost of the log channel's write, untagged (RecentLines only) and tagged (RecentLines and the mirror
// queue, whose worker writes helper.log), next to spdlog 1.10's 100-entry ring-buffer sink and its
// async logger writing a rotating file with overrun_oldest. Each runs flooding (calls back to
// back) and sparse (one call every 20 us per thread, timed per call), with 1 and 4 threads.
//
//   log_bench [--benchmark_repetitions=N]
//
// The log files go to a fresh folder under $TMPDIR (or /tmp), removed at the end.

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "log/channel.h"
#include "log/file.h"
#include "os/security_source.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/threads.h"

namespace {

using namespace velaxis;

constexpr std::string_view kUntagged = "core: listening on 127.0.0.1:7890, 4 workers, sniffing enabled";
constexpr std::string_view kTagged = "[ipc-out] [v1-start] spawn failed os_code=2 elapsed_ms=13: file not found";
constexpr auto kSparsePeriod = std::chrono::microseconds(20);

std::string& bench_folder() {
  static std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velaxis-log-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

log::LogChannel& channel() {
  static log::LogFile file(os::system_files(), os::system_clock(), bench_folder(), os::system_security_source().process_account().value_or(""));
  // Never destroyed: the worker runs until the process ends, as in the service.
  static auto* channel = new log::LogChannel(file, os::system_threads());
  return *channel;
}

std::shared_ptr<spdlog::logger> spdlog_ring() {
  static auto logger = [] {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
    auto l = std::make_shared<spdlog::logger>("ring", sink);
    l->set_pattern("%v");
    return l;
  }();
  return logger;
}

std::shared_ptr<spdlog::logger> spdlog_async() {
  static auto logger = [] {
    // The same bound as the mirror: 64 queued messages, one writer thread.
    spdlog::init_thread_pool(64, 1);
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(bench_folder() + "/spdlog.log", 1048576, 2);
    auto l = std::make_shared<spdlog::async_logger>("async", sink, spdlog::thread_pool(),
                                                    spdlog::async_overflow_policy::overrun_oldest);
    l->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ\t%v", spdlog::pattern_time_type::utc);
    return l;
  }();
  return logger;
}

// One call of the logger under test; the channel copies the message into the string it keeps.
template <class Call>
void flood(benchmark::State& state, Call call) {
  for (auto _ : state) call();
  state.SetItemsProcessed(state.iterations());
}

template <class Call>
void sparse(benchmark::State& state, Call call) {
  using clock = std::chrono::steady_clock;
  auto next = clock::now();
  for (auto _ : state) {
    next += kSparsePeriod;
    while (clock::now() < next) {
    }
    const auto start = clock::now();
    call();
    const auto end = clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (end > next + kSparsePeriod) next = end;  // fell behind (descheduled): do not burst
  }
}

void velaxis_untagged() { channel().write(kUntagged); }
void velaxis_tagged() { channel().write(kTagged); }
void spdlog_ring_call() { spdlog_ring()->info(kUntagged); }
void spdlog_async_call() { spdlog_async()->info(kTagged); }

// What the sparse timing itself costs (two clock reads around an empty call).
void BM_sparse_timing_overhead(benchmark::State& s) {
  sparse(s, [] { benchmark::ClobberMemory(); });
}
void BM_velaxis_untagged_flood(benchmark::State& s) { flood(s, velaxis_untagged); }
void BM_velaxis_untagged_sparse(benchmark::State& s) { sparse(s, velaxis_untagged); }
void BM_spdlog_ring_flood(benchmark::State& s) { flood(s, spdlog_ring_call); }
void BM_spdlog_ring_sparse(benchmark::State& s) { sparse(s, spdlog_ring_call); }
void BM_velaxis_tagged_flood(benchmark::State& s) { flood(s, velaxis_tagged); }
void BM_velaxis_tagged_sparse(benchmark::State& s) { sparse(s, velaxis_tagged); }
void BM_spdlog_async_flood(benchmark::State& s) { flood(s, spdlog_async_call); }
void BM_spdlog_async_sparse(benchmark::State& s) { sparse(s, spdlog_async_call); }

#define FLOOD(fn) BENCHMARK(fn)->Threads(1)->Threads(4)->UseRealTime()
#define SPARSE(fn) BENCHMARK(fn)->Threads(1)->Threads(4)->UseManualTime()->Iterations(20000)

SPARSE(BM_sparse_timing_overhead);
FLOOD(BM_velaxis_untagged_flood);
FLOOD(BM_spdlog_ring_flood);
SPARSE(BM_velaxis_untagged_sparse);
SPARSE(BM_spdlog_ring_sparse);
FLOOD(BM_velaxis_tagged_flood);
FLOOD(BM_spdlog_async_flood);
SPARSE(BM_velaxis_tagged_sparse);
SPARSE(BM_spdlog_async_sparse);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  spdlog::shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(bench_folder(), ignored);
  return 0;
}
