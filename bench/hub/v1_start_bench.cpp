// The version-1 /start handler against its floor, and a soak of /start + /stop cycles.
//
//   empty slot:   handle_v1_start of the test core on an empty slot, call to reply;
//   floor:        what it cannot avoid: hold the file, hash it, spawn it (the same calls, directly);
//   replace:      handle_v1_start while a core runs (it stops that core first);
//   floor+stop:   the floor plus one terminate-and-wait of a running core.
// Each pair alternates in one run; medians and 90th percentiles over the rounds. Then the soak:
// open descriptors, threads and resident memory of this process before and after CYCLES
// /start + /stop cycles.
//
//   v1_start_bench [ROUNDS] [CYCLES] [path/to/velaxis-test-core]   (defaults: 200, 1000, beside this program)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub/start_floor.h"
#include "launcher/core_verifier.h"
#include "os/security_source.h"
#include "launcher/file_digest.h"
#include "launcher/spawn.h"
#include "log/channel.h"
#include "log/file.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/processes.h"
#include "os/threads.h"
#include "slot/core_slot.h"
#include "hub/procedures/v1_start_stop.h"

namespace {

using namespace velaxis;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr char kArg[] = "run";

struct Figures {
  double median = 0;
  double p90 = 0;
};

Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 9 / 10]};
}

// The process-wide pieces as the composition root makes them; the log writes no file.
struct Service {
  explicit Service(const std::string& core)
      : verifier(launcher::sha256_file(os::system_files(), core).value(), os::system_files(), os::system_threads(),
                 os::system_clock(), launcher::CoreFolders{os::system_security_source(), launcher::TrustedAccounts(os::system_security_source().process_account().value(), false)}) {}
  log::LogFile file{os::system_files(), os::system_clock(), std::nullopt};
  log::LogChannel log{file, os::system_threads()};
  launcher::CoreVerifier verifier;
  slot::CoreSlot slot{os::system_processes(), os::system_clock()};
  hub::V1Deps deps{slot, os::system_files(), os::system_processes(), os::system_threads(), os::system_clock(),
                   verifier, log};
};

double timed_start(Service& service, const std::string& core) {
  const auto t0 = Clock::now();
  const std::string reply = hub::handle_v1_start(service.deps, {core, kArg});
  const auto t1 = Clock::now();
  if (!reply.empty()) {
    std::fprintf(stderr, "start failed: %s\n", reply.c_str());
    std::exit(1);
  }
  return Micros(t1 - t0).count();
}

std::size_t count_entries(const char* dir) {
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator(); ++it) ++n;
  return n;
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Mirror threads end on their own once their core's pipe ends; give them a moment to go.
std::size_t settled_threads(std::size_t at_most) {
  std::size_t threads = count_entries("/proc/self/task");
  for (int i = 0; i < 200 && threads > at_most; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    threads = count_entries("/proc/self/task");
  }
  return threads;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const int cycles = argc > 2 ? std::atoi(argv[2]) : 1000;
  const std::string core = argc > 3 ? argv[3] : (std::filesystem::path(argv[0]).parent_path() / "velaxis-test-core").string();
  Service service(core);
  auto& processes = os::system_processes();

  std::vector<double> empty, floor, replace, floor_stop;
  for (int i = 0; i < rounds; ++i) {
    // Empty slot, then its floor.
    empty.push_back(timed_start(service, core));
    hub::handle_v1_stop(service.deps);
    double micros = 0;
    launcher::stop_core(processes, bench::floor_start(service.verifier, core, kArg, micros));
    floor.push_back(micros);

    // Replacing a running core, then the floor with one terminate-and-wait of a running core.
    timed_start(service, core);
    replace.push_back(timed_start(service, core));
    hub::handle_v1_stop(service.deps);
    auto running = bench::floor_start(service.verifier, core, kArg, micros);
    const auto t0 = Clock::now();
    launcher::stop_core(processes, std::move(running));
    const double stop_micros = Micros(Clock::now() - t0).count();
    launcher::stop_core(processes, bench::floor_start(service.verifier, core, kArg, micros));
    floor_stop.push_back(micros + stop_micros);
  }
  const auto e = figures(empty), f = figures(floor), r = figures(replace), fs = figures(floor_stop);
  std::printf("cores: %u, rounds: %d\n", std::thread::hardware_concurrency(), rounds);
  std::printf("%-22s %10s %10s\n", "", "median us", "p90 us");
  std::printf("%-22s %10.0f %10.0f\n", "start, empty slot", e.median, e.p90);
  std::printf("%-22s %10.0f %10.0f\n", "floor", f.median, f.p90);
  std::printf("%-22s %10.0f %10.0f\n", "start, replacing", r.median, r.p90);
  std::printf("%-22s %10.0f %10.0f\n", "floor + stop", fs.median, fs.p90);
  std::printf("goal (<= 1.2 x floor + 1 ms): empty %s (%.0f <= %.0f), replacing %s (%.0f <= %.0f)\n",
              e.median <= 1.2 * f.median + 1000 ? "met" : "MISSED", e.median, 1.2 * f.median + 1000,
              r.median <= 1.2 * fs.median + 1000 ? "met" : "MISSED", r.median, 1.2 * fs.median + 1000);

  // The soak: one warm cycle first, so that one-time allocations are not counted as growth.
  timed_start(service, core);
  hub::handle_v1_stop(service.deps);
  const std::size_t threads_before = settled_threads(0);
  const std::size_t fds_before = count_entries("/proc/self/fd");
  const long rss_before = resident_kib();
  for (int i = 0; i < cycles; ++i) {
    timed_start(service, core);
    hub::handle_v1_stop(service.deps);
  }
  const std::size_t threads_after = settled_threads(threads_before);
  const std::size_t fds_after = count_entries("/proc/self/fd");
  const long rss_after = resident_kib();
  std::printf("soak, %d cycles: fds %zu -> %zu, threads %zu -> %zu, resident %ld KiB -> %ld KiB\n", cycles, fds_before,
              fds_after, threads_before, threads_after, rss_before, rss_after);
  return fds_after > fds_before || threads_after > threads_before ? 1 : 0;
}
