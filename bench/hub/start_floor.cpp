/*
 * Carries out one core start step by step and times it, from opening the file to the return of the
 * spawn. A failed step ends the program, so the caller gets either a spawned child with its full
 * time or nothing.
 */
#include "hub/start_floor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "launcher/file_digest.h"
#include "launcher/held_executable.h"
#include "launcher/spawn.h"
#include "os/files.h"
#include "os/processes.h"

namespace velaxis::bench {

namespace {

[[noreturn]] void fail(const std::string& core, const char* what) {
  std::fprintf(stderr, "floor: %s %s\n", core.c_str(), what);
  std::exit(1);
}

}  // namespace

launcher::CoreChild floor_start(const launcher::CoreVerifier& verifier, const std::string& core, std::string_view arg,
                                double& micros) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  auto held = launcher::hold_executable(os::system_files(), core);
  if (!held) fail(core, "could not be opened");
  const auto digest = launcher::sha256_readable(held->file());
  if (!digest) fail(core, "could not be read");
  if (!verifier.digest_matches(*digest)) fail(core, "does not have the expected digest");
  // Spawns from the held file that was just hashed, without opening the path again here.
  auto child = launcher::spawn_core(os::system_processes(), *held, arg);
  // Taken before the child is checked, so the interval ends with the spawn.
  const auto t1 = Clock::now();
  if (!child) fail(core, "could not be started");
  // Fractions are kept: 1500 ns gives 1.5.
  micros = std::chrono::duration<double, std::micro>(t1 - t0).count();
  return std::move(*child);
}

}  // namespace velaxis::bench
