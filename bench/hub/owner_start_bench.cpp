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

#include "launcher/command_line.h"
#include "launcher/core_verifier.h"
#include "launcher/file_digest.h"
#include "launcher/held_executable.h"
#include "launcher/spawn.h"
#include "log/channel.h"
#include "log/file.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/processes.h"
#include "os/threads.h"
#include "service/hub/core_slot.h"
#include "service/hub/owner_start.h"
#include "service/hub/owner_stop.h"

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

// The process-wide pieces as the composition root makes them; the log writes no file.
struct Service {
  explicit Service(const std::string& core)
      : verifier(launcher::sha256_file(os::system_files(), core).value(), os::system_files(), os::system_threads(),
                 os::system_clock()) {}
  log::LogFile file{os::system_files(), os::system_clock(), std::nullopt};
  log::LogChannel log{file, os::system_threads()};
  launcher::CoreVerifier verifier;
  hub::CoreSlot slot{os::system_processes(), os::system_clock()};
  hub::OwnerDeps deps{slot, os::system_files(), os::system_processes(), os::system_threads(), os::system_clock(),
                      verifier, log, kEpoch};
};

// A GUI process: a test core that stays alive while the bench runs.
struct Gui {
  os::CreatedProcess process;
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
};

Gui start_gui(const std::string& core) {
  auto& processes = os::system_processes();
  auto created = processes.create_with_stderr_pipe(core, launcher::core_command_line(core, kArg)).value();
  const auto pid = processes.process_id(created.process).value();
  const auto start_time = processes.creation_time(created.process).value();
  return Gui{std::move(created), pid, start_time};
}

std::string status_of(const json::Object& answer) {
  const auto* value = answer.find("status");
  const auto* text = value ? std::get_if<std::string>(&value->data()) : nullptr;
  return text ? *text : std::string();
}

double timed(Service& service, const hub::OwnerStartParams& request, const std::string& expected) {
  const auto t0 = Clock::now();
  const auto answer = hub::owner_start(service.deps, request);
  const auto t1 = Clock::now();
  if (status_of(answer) != expected) {
    std::fprintf(stderr, "expected %s, got %s\n", expected.c_str(), status_of(answer).c_str());
    std::exit(1);
  }
  return Micros(t1 - t0).count();
}

// Hold, hash, compare, spawn: the work no start can skip. Returns the child to be stopped.
launcher::CoreChild floor_start(const Service& service, const std::string& core, double& micros) {
  const auto t0 = Clock::now();
  auto held = launcher::hold_executable(os::system_files(), core).value();
  auto digest = launcher::sha256_readable(held.file()).value();
  if (!service.verifier.digest_matches(digest)) std::exit(1);
  auto child = launcher::spawn_core(os::system_processes(), held, kArg);
  const auto t1 = Clock::now();
  if (!child) std::exit(1);
  micros = Micros(t1 - t0).count();
  return std::move(*child);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::string core = argc > 2 ? argv[2] : (std::filesystem::path(argv[0]).parent_path() / "velaxis-test-core").string();
  // N.B. Never destroyed: core mirror threads are detached and may still be finishing at exit.
  auto* const service = new Service(core);
  auto& processes = os::system_processes();
  const Gui owner = start_gui(core);
  const Gui other = start_gui(core);

  std::vector<double> empty, floor, idempotent, busy, mismatch, hash_thread, hash_held;
  std::uint64_t generation = 0;
  for (int i = 0; i < rounds; ++i) {
    const hub::OwnerStartParams mine{core, kArg, "session-a", owner.pid, owner.start_time, ++generation, kEpoch, {}};
    empty.push_back(timed(*service, mine, "started"));

    hub::OwnerStartParams again = mine;
    idempotent.push_back(timed(*service, again, "started"));
    const hub::OwnerStartParams theirs{core, kArg, "session-b", other.pid, other.start_time, generation, kEpoch, {}};
    busy.push_back(timed(*service, theirs, "busy"));
    hub::OwnerStartParams stale_epoch = mine;
    stale_epoch.expected_helper_boot_epoch = kEpoch + 4;
    mismatch.push_back(timed(*service, stale_epoch, "epochMismatch"));

    const auto stopped =
        hub::owner_stop(service->deps, {"session-a", owner.pid, owner.start_time, generation, kEpoch, std::nullopt});
    if (status_of(stopped) != "stopped") {
      std::fprintf(stderr, "owner-stop answered %s\n", status_of(stopped).c_str());
      return 1;
    }
    double micros = 0;
    launcher::stop_core(processes, floor_start(*service, core, micros));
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
  processes.terminate(owner.process.process, 1);
  processes.terminate(other.process.process, 1);
  return 0;
}
