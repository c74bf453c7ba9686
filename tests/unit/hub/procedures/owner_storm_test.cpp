// Owner requests racing each other and version-1 requests over the real process, file and thread
// adapters, with real GUI processes (test cores that stay alive) and the real test core as the
// core. Run natively under the sanitizers and again under ThreadSanitizer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "launcher/command_line.h"
#include "launcher/spawn.h"
#include "launcher/core_verifier.h"
#include "log/channel.h"
#include "log/file.h"
#include "os/files.h"
#include "os/processes.h"
#include "os/threads.h"
#include "hub/procedures/decision_record.h"
#include "hub/procedures/owner_start.h"
#include "hub/procedures/owner_stop.h"
#include "hub/procedures/v1_start_stop.h"
#include "process_identity/liveness.h"
#include "process_identity/terminate_child.h"
#include "support/real_core_folders.h"
#include "test_core_path.h"

namespace velaxis::hub {
namespace {

using namespace std::chrono_literals;

const std::string kCore(test::kTestCorePath);
constexpr std::uint64_t kEpoch = 40;

// What every storm shares: the slot (with its ledger) and the verifier.
// N.B. Never destroyed: core mirror threads are detached and may still be finishing.
struct Host {
  launcher::CoreVerifier verifier{launcher::sha256_file(os::system_files(), kCore).value(), os::system_files(),
                                  os::system_threads(), os::system_clock(), test::real_core_folders()};
  slot::CoreSlot slot{os::system_processes(), os::system_clock()};
};

// One storm's log: a channel of its own, so that the storm's records are all still among the
// recent lines when they are counted. Never destroyed, for the same reason as the host.
struct StormLog {
  fakes::FakeFiles files;
  fakes::FakeClock clock;
  log::LogFile file{files, clock, std::nullopt};
  log::LogChannel log{file, os::system_threads()};
};

// A GUI process: a test core that stays alive until it is ended.
struct GuiProcess {
  os::CreatedProcess process;
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
};

GuiProcess start_gui() {
  auto& processes = os::system_processes();
  auto created = processes.create_with_stderr_pipe(kCore, launcher::core_command_line(kCore, "run")).value();
  const auto pid = processes.process_id(created.process).value();
  const auto start_time = processes.creation_time(created.process).value();
  return GuiProcess{std::move(created), pid, start_time};
}

struct Started {
  std::uint32_t owner_pid;
  std::uint64_t owner_start_time;
  std::uint64_t generation;
  std::uint32_t core_pid;
  std::uint64_t core_start_time;
};

// The live child processes of this test process (zombies are dead), by pid.
std::set<std::uint32_t> live_children() {
  std::set<std::uint32_t> children;
  const auto self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state != "Z" && state != "X") children.insert(static_cast<std::uint32_t>(std::stoul(name)));
  }
  return children;
}

TEST(OwnerStorm, RacingGuisAndVersionOneRequestsKeepTheSlotsInvariants) {
  static Host* const host = new Host();
  // More GUI processes over the storms than the ledger has room for, so that its bound is put
  // to the test.
  constexpr int kStorms = 3;
  constexpr int kGuisPerStorm = 6;
  static_assert(kStorms * kGuisPerStorm > static_cast<int>(slot::GenerationLedger::kCapacity));
  constexpr int kRoundsPerGui = 8;  // ending on starts: a core is left to count
  constexpr int kV1Rounds = 5;
  // A request ends by its deadline, give or take the one exit poll it may be in when the
  // deadline passes.
  constexpr auto kPollInterval = process_identity::kExitPollInterval;

  auto& processes = os::system_processes();
  std::vector<Started> started;
  for (int storm = 0; storm < kStorms; ++storm) {
    SCOPED_TRACE("storm " + std::to_string(storm));
    auto* const storm_log = new StormLog();
    const OwnerDeps owner{host->slot,          os::system_files(), processes, os::system_threads(),
                          os::system_clock(), host->verifier,     storm_log->log, kEpoch};
    const V1Deps v1{host->slot, os::system_files(), processes, os::system_threads(), os::system_clock(),
                    host->verifier, storm_log->log};

    std::vector<GuiProcess> guis;
    std::set<std::uint32_t> gui_pids;
    for (int i = 0; i < kGuisPerStorm; ++i) {
      guis.push_back(start_gui());
      gui_pids.insert(guis.back().pid);
    }

    std::mutex mutex;
    std::size_t unlogged_expected = 0;  // answers that must have been logged
    std::vector<std::chrono::steady_clock::duration> overruns;
    std::vector<std::thread> threads;
    for (int g = 0; g < kGuisPerStorm; ++g) {
      threads.emplace_back([&, g] {
        const auto& gui = guis[g];
        const std::string session = "session-" + std::to_string(storm) + "-" + std::to_string(g);
        std::uint64_t generation = 0;
        for (int round = 0; round < kRoundsPerGui; ++round) {
          const auto t0 = std::chrono::steady_clock::now();
          if (round % 3 == 2) {
            owner_stop(owner, OwnerStopParams{session, gui.pid, gui.start_time, generation, kEpoch, std::nullopt});
            const auto took = std::chrono::steady_clock::now() - t0;
            std::lock_guard lock(mutex);
            ++unlogged_expected;
            if (took > kOwnerStopDeadline + kPollInterval) overruns.push_back(took);
            continue;
          }
          if (round % 3 == 0) ++generation;
          const auto answer = owner_start(
              owner, OwnerStartParams{kCore, "run", session, gui.pid, gui.start_time, generation, kEpoch, {}});
          const auto took = std::chrono::steady_clock::now() - t0;
          std::lock_guard lock(mutex);
          if (took > kOwnerStartDeadline + kPollInterval) overruns.push_back(took);
          if (answer.status != OwnerStatus::started) {
            ++unlogged_expected;
          } else {
            ASSERT_TRUE(answer.started) << "a \"started\" answer names its core";
            const auto& core = answer.started->core;
            started.push_back(Started{gui.pid, gui.start_time, generation, core.process.pid, core.process.start_time});
          }
        }
      });
    }
    threads.emplace_back([&] {
      for (int round = 0; round < kV1Rounds; ++round) {
        if (round % 2 == 0) {
          handle_v1_start(v1, StartParams{kCore, "run"});
        } else {
          handle_v1_stop(v1);
        }
      }
    });
    for (auto& t : threads) t.join();

    // Exactly one decision record per answer that is not "started".
    const auto lines = storm_log->log.recent_lines_snapshot();
    ASSERT_LT(lines.size(), log::RecentLines::kCapacity) << "the recent lines may have lost records";
    const auto records = std::count_if(lines.begin(), lines.end(),
                                       [](const std::string& l) { return l.starts_with(kDecisionLogPrefix); });
    EXPECT_EQ(static_cast<std::size_t>(records), unlogged_expected);
    EXPECT_TRUE(overruns.empty()) << overruns.size() << " requests waited beyond their deadline, the longest "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(
                                         *std::max_element(overruns.begin(), overruns.end()))
                                         .count()
                                  << " ms";

    {
      auto slot = host->slot.lock_slot();
      EXPECT_LE(slot.generations().size(), slot::GenerationLedger::kCapacity);
      std::uint32_t slot_core = 0;
      if (slot.child()) slot_core = processes.process_id(slot.child()->process).value();

      // At most one core runs, owner's or version-1's, and it is the slot's.
      auto cores = live_children();
      for (const auto pid : gui_pids) cores.erase(pid);
      EXPECT_LE(cores.size(), 1u);
      for (const auto pid : cores) EXPECT_EQ(pid, slot_core) << "core " << pid << " outlived its place in the slot";

      // The owner got "started" for its generation and nobody took over from it afterwards.
      if (const auto& slot_owner = slot.owner()) {
        const auto it = std::find_if(started.rbegin(), started.rend(), [&](const Started& s) {
          return os::ProcessIdentity{s.core_pid, s.core_start_time} == slot_owner->core.process;
        });
        ASSERT_NE(it, started.rend()) << "the slot's owner never got \"started\"";
        EXPECT_EQ((os::ProcessIdentity{it->owner_pid, it->owner_start_time}), slot_owner->owner_process);
        EXPECT_EQ(it->generation, slot_owner->generation);
        EXPECT_EQ(slot_core, slot_owner->core.process.pid);
      }
    }
    // The storm's GUIs exit, as GUIs do: the next storm's find an owner that is gone.
    for (auto& gui : guis) {
      (void)processes.terminate(gui.process.process, 1);
      (void)processes.wait(gui.process.process, os::kNoTimeLimit);
    }
  }
  ASSERT_FALSE(started.empty()) << "no request ever got the slot";

  auto slot = host->slot.lock_slot();
  if (auto child = std::exchange(slot.child(), std::nullopt)) launcher::stop_core(processes, std::move(*child));
  slot.owner().reset();
}

}  // namespace
}  // namespace velaxis::hub
