// Owner requests racing each other and version-1 requests over the real process, file and thread
// adapters, with real GUI processes (test cores that stay alive) and the real test core as the
// core. Run natively under the sanitizers and again under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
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
#include "service/hub/decision_record.h"
#include "service/hub/owner_start.h"
#include "service/hub/owner_stop.h"
#include "service/hub/v1_start_stop.h"
#include "service/owner/liveness.h"
#include "service/owner/terminate_child.h"
#include "test_core_path.h"

namespace velaxis::hub {
namespace {

using namespace std::chrono_literals;

// One executable plays both the GUIs and the core, so its digest is the one the verifier is given.
const std::string kCore(test::kTestCorePath);
// Given to the owner dependencies and repeated in each owner request, so no request is turned away
// for its epoch.
constexpr std::uint64_t kEpoch = 40;

// N.B. Never destroyed: core mirror threads are detached and may still be finishing.
struct Host {
  // Members are built in the order they are declared, and later ones refer to earlier ones: the
  // file needs its files and clock, the channel needs the file, and both dependency sets need the
  // slot, verifier and log. Keep this order when adding a member.
  fakes::FakeFiles log_files;
  fakes::FakeClock log_clock;
  log::LogFile file{log_files, log_clock, std::nullopt};
  log::LogChannel log{file, os::system_threads()};
  // The digest is taken from the test core on disk when the host is built; a file that cannot be
  // read fails here, before any request is sent.
  launcher::CoreVerifier verifier{launcher::sha256_file(os::system_files(), kCore).value(), os::system_files(),
                                  os::system_threads(), os::system_clock()};
  // The one slot behind both request families, which is what makes them race.
  CoreSlot slot{os::system_processes(), os::system_clock()};
  OwnerDeps owner{slot, os::system_files(), os::system_processes(), os::system_threads(), os::system_clock(),
                  verifier, log, kEpoch};
  V1Deps v1{slot, os::system_files(), os::system_processes(), os::system_threads(), os::system_clock(), verifier, log};
};

// A GUI process: a test core that stays alive until it is ended.
struct GuiProcess {
  // Keeps hold of the process, so the test can end it and wait for it at the end.
  os::CreatedProcess process;
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
};

// The pid and creation time are read before `created` is moved into the result. Together they
// identify the GUI in its requests, as a pid alone could be reused.
GuiProcess start_gui() {
  auto& processes = os::system_processes();
  auto created = processes.create_with_stderr_pipe(kCore, launcher::core_command_line(kCore, "run")).value();
  const auto pid = processes.process_id(created.process).value();
  const auto start_time = processes.creation_time(created.process).value();
  return GuiProcess{std::move(created), pid, start_time};
}

// A missing member and one that is not text both give an empty string, so such a status counts as
// not "started".
std::string member_text(const json::Object& answer, std::string_view name) {
  const auto* value = answer.find(name);
  const auto* text = value ? std::get_if<std::string>(&value->data()) : nullptr;
  return text ? *text : std::string();
}

// Only an unsigned number is accepted; a missing member or another type gives 0.
std::uint64_t member_number(const json::Object& object, std::string_view name) {
  const auto* value = object.find(name);
  if (!value) return 0;
  if (const auto* u = std::get_if<std::uint64_t>(&value->data())) return *u;
  return 0;
}

// One "started" answer: who asked, for which generation, and the core it was given. An idempotent
// answer adds another entry with the same core.
struct Started {
  std::uint32_t owner_pid;
  std::uint64_t owner_start_time;
  std::uint64_t generation;
  std::uint32_t core_pid;
  std::uint64_t core_start_time;
};

// Three GUI threads and one version-1 thread work on the same slot. The answers differ from run to
// run, so the test gathers them and checks only what has to hold for any interleaving: the record
// count, the waiting times, and which cores are left.
TEST(OwnerStorm, RacingGuisAndVersionOneRequestsKeepTheSlotsInvariants) {
  static Host* const host = new Host();
  constexpr int kGuis = 3;
  constexpr int kRoundsPerGui = 12;
  constexpr int kV1Rounds = 6;
  // A request may wait for the lock while another request terminates (real cores die at once)
  // and for the one process creation it began before its deadline.
  constexpr auto kPollInterval = owner::kExitPollInterval;
  // Added to each deadline together with one poll interval, so a slow process creation is not
  // counted as an overrun.
  constexpr auto kCreationAllowance = 500ms;

  std::vector<GuiProcess> guis;
  for (int i = 0; i < kGuis; ++i) guis.push_back(start_gui());

  // Guards the three collections below while the threads run. After the joins they are read
  // without it.
  std::mutex mutex;
  std::vector<Started> started;
  std::size_t unlogged_expected = 0;  // answers that must have been logged
  std::vector<std::chrono::steady_clock::duration> overruns;

  // Lines logged before the race are skipped by this count when the records are counted.
  const auto before = host->log.recent_lines_snapshot().size();
  std::vector<std::thread> threads;
  for (int g = 0; g < kGuis; ++g) {
    threads.emplace_back([&, g] {
      // The vector is filled before the first thread starts and keeps its size, so the reference
      // stays valid. `g` is captured by value because the loop goes on changing it.
      const auto& gui = guis[g];
      const std::string session = "session-" + std::to_string(g);
      std::uint64_t generation = 0;
      for (int round = 0; round < kRoundsPerGui; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        // Rounds go in threes: start with a new generation, the same start again, then stop.
        // Twelve rounds make generations 1 to 4, with 8 starts and 4 stops for each GUI.
        if (round % 3 == 2) {
          owner_stop(host->owner, OwnerStopParams{session, gui.pid, gui.start_time, generation, kEpoch, std::nullopt});
          // Measured before the mutex is taken, so waiting for the other threads' bookkeeping does
          // not count.
          const auto took = std::chrono::steady_clock::now() - t0;
          std::lock_guard lock(mutex);
          // A stop is expected to log one record whatever its answer, so the answer is not looked
          // at.
          ++unlogged_expected;
          if (took > kOwnerStopDeadline + kPollInterval + kCreationAllowance) overruns.push_back(took);
          continue;
        }
        // Round 0 raises the generation to 1 and round 1 repeats it, which is idempotent if this
        // GUI still owns the slot.
        if (round % 3 == 0) ++generation;
        const auto answer = owner_start(
            host->owner, OwnerStartParams{kCore, "run", session, gui.pid, gui.start_time, generation, kEpoch, {}});
        const auto took = std::chrono::steady_clock::now() - t0;
        std::lock_guard lock(mutex);
        if (took > kOwnerStartDeadline + kPollInterval + kCreationAllowance) overruns.push_back(took);
        // Of the starts, only those refused or failed are expected in the log.
        if (member_text(answer, "status") != "started") {
          ++unlogged_expected;
        } else {
          const auto* core = std::get_if<json::Object>(&answer.find("core")->data());
          started.push_back(Started{gui.pid, gui.start_time, generation,
                                    static_cast<std::uint32_t>(member_number(*core, "pid")),
                                    member_number(*core, "startTime")});
        }
      }
    });
  }
  // Three starts and three stops without an owner, which can take the slot's core away between the
  // GUIs' requests. They are not counted, so they must not log a line with the decision prefix.
  threads.emplace_back([&] {
    for (int round = 0; round < kV1Rounds; ++round) {
      if (round % 2 == 0) {
        handle_v1_start(host->v1, StartParams{kCore, "run"});
      } else {
        handle_v1_stop(host->v1);
      }
    }
  });
  for (auto& t : threads) t.join();

  ASSERT_FALSE(started.empty()) << "no request ever got the slot";
  // Exactly one decision record per answer that is not "started".
  const auto lines = host->log.recent_lines_snapshot();
  // `before` is used as an index, which only works while no old line has been dropped. The GUIs
  // add at most 36 records, 12 each.
  ASSERT_LT(lines.size(), 100u) << "more lines than the recent lines keep: the count below would be short";
  const auto records = std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                                     [](const std::string& l) { return l.starts_with(kDecisionLogPrefix); });
  EXPECT_EQ(static_cast<std::size_t>(records), unlogged_expected);
  EXPECT_TRUE(overruns.empty()) << overruns.size() << " requests waited beyond their deadline";

  auto& processes = os::system_processes();
  // Held through the checks and the cleanup, until release() below.
  auto slot = host->slot.lock_slot();
  EXPECT_LE(slot.generations().size(), GenerationLedger::kCapacity);
  // Stays 0 when the slot is empty, and then every core in `started` has to be gone.
  std::uint32_t slot_core = 0;
  if (slot.child()) slot_core = processes.process_id(slot.child()->process).value();

  // Every core an owner was given is gone, except the slot's own.
  for (const auto& s : started) {
    if (s.core_pid == slot_core) continue;
    // The start time is checked with the pid, so a new process that got an old core's pid is not
    // taken for that core.
    EXPECT_NE(owner::check_liveness(processes, s.core_pid, s.core_start_time), owner::ProcessLiveness::alive)
        << "core " << s.core_pid << " outlived its place in the slot";
  }
  // The owner got "started" for its generation and nobody took over from it afterwards.
  if (const auto& owner = slot.owner()) {
    // Searched from the back to find the latest answer naming this core. Pid and start time are
    // both compared, for the same reason as above.
    const auto it = std::find_if(started.rbegin(), started.rend(), [&](const Started& s) {
      return s.core_pid == owner->core.pid && s.core_start_time == owner->core.start_time;
    });
    ASSERT_NE(it, started.rend()) << "the slot's owner never got \"started\"";
    EXPECT_EQ(std::tie(it->owner_pid, it->owner_start_time, it->generation),
              std::tie(owner->owner_pid, owner->owner_start_time, owner->generation));
    EXPECT_EQ(slot_core, owner->core.pid);
  }

  // The slot is emptied before the child is stopped. The host outlives the test, so a core left
  // here would go on running.
  if (auto child = std::exchange(slot.child(), std::nullopt)) launcher::stop_core(processes, std::move(*child));
  slot.owner().reset();
  slot.release();
  // The GUIs end last: the checks above needed them alive, as a dead owner may lose its slot.
  for (auto& gui : guis) {
    (void)processes.terminate(gui.process.process, 1);
    (void)processes.wait(gui.process.process, os::kNoTimeLimit);
  }
}

}  // namespace
}  // namespace velaxis::hub
