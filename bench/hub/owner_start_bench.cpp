// owner_start in-process against its floor, and the answers that start nothing.
//
//   empty slot:     owner_start of the test core on an empty slot, call to answer (then owner_stop);
//   floor:          what it cannot avoid: hold the file, hash it, spawn it (the same calls, directly);
//   idempotent:     the owner asking again with its generation and session while its core runs;
//   busy:           another live GUI process asking meanwhile;
//   epochMismatch:  the owner naming another boot epoch;
//   hash rows:      the bounded hash owner_start uses, and the held file's hash of the floor.
// The requesters are real processes (test cores that stay alive), so liveness is checked for
// real. Medians and 90th percentiles over the rounds; the pairs alternate in one run.
//
//   owner_start_bench [ROUNDS] [path/to/velaxis-test-core]   (defaults: 200, beside this program)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub/live_gui.h"
#include "hub/owner_service.h"
#include "hub/procedures/owner_start.h"
#include "hub/procedures/owner_stop.h"
#include "hub/start_floor.h"
#include "launcher/held_executable.h"
#include "launcher/spawn.h"
#include "os/files.h"
#include "os/processes.h"

namespace {

using namespace velaxis;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr char kArg[] = "run";
constexpr std::uint64_t kEpoch = 40;

struct Figures {
  double median = 0;
  double p90 = 0;
};

Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 9 / 10]};
}

std::string status_of(const hub::OwnerAnswer& answer) { return std::string(hub::to_string(answer.status)); }

double timed(bench::OwnerService& service, const hub::OwnerStartParams& request, const std::string& expected) {
  const auto t0 = Clock::now();
  const auto answer = hub::owner_start(service.deps, request);
  const auto t1 = Clock::now();
  if (status_of(answer) != expected) {
    std::fprintf(stderr, "expected %s, got %s\n", expected.c_str(), status_of(answer).c_str());
    std::exit(1);
  }
  return Micros(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::string core = argc > 2 ? argv[2] : (std::filesystem::path(argv[0]).parent_path() / "velaxis-test-core").string();
  // N.B. Never destroyed: core mirror threads are detached and may still be finishing at exit.
  auto* const service = new bench::OwnerService(core, kEpoch);
  auto& processes = os::system_processes();
  const bench::LiveGui owner(core);
  const bench::LiveGui other(core);

  std::vector<double> empty, floor, idempotent, busy, mismatch, hash_thread, hash_held;
  std::uint64_t generation = 0;
  for (int i = 0; i < rounds; ++i) {
    const hub::OwnerStartParams mine{core, kArg, "session-a", owner.pid(), owner.start_time(), ++generation, kEpoch, {}};
    empty.push_back(timed(*service, mine, "started"));

    hub::OwnerStartParams again = mine;
    idempotent.push_back(timed(*service, again, "started"));
    const hub::OwnerStartParams theirs{core, kArg, "session-b", other.pid(), other.start_time(), generation, kEpoch, {}};
    busy.push_back(timed(*service, theirs, "busy"));
    hub::OwnerStartParams stale_epoch = mine;
    stale_epoch.expected_helper_boot_epoch = kEpoch + 4;
    mismatch.push_back(timed(*service, stale_epoch, "epochMismatch"));

    const auto stopped =
        hub::owner_stop(service->deps, {"session-a", owner.pid(), owner.start_time(), generation, kEpoch, std::nullopt});
    if (status_of(stopped) != "stopped") {
      std::fprintf(stderr, "owner-stop answered %s\n", status_of(stopped).c_str());
      return 1;
    }
    double micros = 0;
    launcher::stop_core(processes, bench::floor_start(service->verifier, core, kArg, micros));
    floor.push_back(micros);

    // The two ways of hashing apart: the bounded hash on its own thread, and the held file's.
    auto t0 = Clock::now();
    if (service->verifier.hash_with_deadline(core, hub::kOwnerStartHashBudget).kind !=
        launcher::HashOutcome::Kind::digest) {
      return 1;
    }
    hash_thread.push_back(Micros(Clock::now() - t0).count());
    t0 = Clock::now();
    auto held = launcher::hold_executable(os::system_files(), core).value();
    if (!launcher::sha256_readable(held.file())) return 1;
    hash_held.push_back(Micros(Clock::now() - t0).count());
  }
  const auto e = figures(empty), f = figures(floor), id = figures(idempotent), b = figures(busy),
             m = figures(mismatch), ht = figures(hash_thread), hh = figures(hash_held);
  std::printf("cores: %u, rounds: %d\n", std::thread::hardware_concurrency(), rounds);
  std::printf("%-22s %10s %10s\n", "", "median us", "p90 us");
  std::printf("%-22s %10.0f %10.0f\n", "start, empty slot", e.median, e.p90);
  std::printf("%-22s %10.0f %10.0f\n", "floor", f.median, f.p90);
  std::printf("%-22s %10.1f %10.1f\n", "idempotent", id.median, id.p90);
  std::printf("%-22s %10.1f %10.1f\n", "busy", b.median, b.p90);
  std::printf("%-22s %10.1f %10.1f\n", "epochMismatch", m.median, m.p90);
  std::printf("%-22s %10.0f %10.0f\n", "hash, bounded thread", ht.median, ht.p90);
  std::printf("%-22s %10.0f %10.0f\n", "hash, held file", hh.median, hh.p90);
  std::printf("goal (<= 1.2 x floor + 1 ms): empty %s (%.0f <= %.0f)\n",
              e.median <= 1.2 * f.median + 1000 ? "met" : "MISSED", e.median, 1.2 * f.median + 1000);
  return 0;
}
