// The version-1 handlers over the real process and file adapters with the real test core, on
// both builds (natively under the sanitizers, the windows build under Wine): start, replace and
// stop, and the mirror of each core's stderr. Threads are real and joined before the test ends.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_threads.h"
#include "hub/procedures/v1_start_stop.h"
#include "launcher/core_verifier.h"
#include "log/channel.h"
#include "log/file.h"
#include "os/files.h"
#include "os/processes.h"
#include "support/real_core_folders.h"
#include "support/scratch_dir.h"
#include "test_core_path.h"

namespace velaxis::hub {
namespace {

using namespace std::chrono_literals;

const std::string kCore(test::kTestCorePath);

// The service's pieces over the real file and process adapters. Threads are real but joinable
// (FakeThreads in run mode), so the test ends only after every mirror has finished. Member order
// matters: the core mirrors (`threads`) end before the log channel goes, and the channel's own
// worker (`log_threads`) after it.
class V1RealCore : public ::testing::Test {
 protected:
  ~V1RealCore() override {
    // Stopping the core ends its stderr, and with it its mirror thread.
    handle_v1_stop(deps);
    threads.join_all();
  }

  // Waits for the recent lines to hold `line` (the mirror copies in its own time).
  bool logged_eventually(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : log.recent_lines_snapshot()) {
        if (entry == line + "\n") return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The slot's core, opened by pid with the rights to watch it.
  os::ProcessHandle watch_slot_core() {
    auto locked = slot.lock_slot();
    EXPECT_TRUE(locked.child());
    const auto pid = os::system_processes().process_id(locked.child()->process).value();
    return std::move(
        os::system_processes().open(pid, os::ProcessAccess::synchronize | os::ProcessAccess::query_limited).value());
  }

  fakes::FakeFiles log_files;  // helper.log is not the point here
  fakes::FakeClock log_clock;
  fakes::FakeThreads log_threads;
  log::LogFile file{log_files, log_clock, std::nullopt};
  log::LogChannel log{file, log_threads};
  fakes::FakeThreads threads;
  launcher::CoreVerifier verifier{launcher::sha256_file(os::system_files(), kCore).value(), os::system_files(), threads,
                                  os::system_clock(), test::real_core_folders()};
  slot::CoreSlot slot{os::system_processes(), os::system_clock()};
  V1Deps deps{slot, os::system_files(), os::system_processes(), threads, os::system_clock(), verifier, log};
};

// Natively only the handle that created a process learns its exit code (Linux tells the parent
// alone), so these watchers look for the exit itself; the end-to-end tests check the code.
bool ended_within(const os::ProcessHandle& process, std::chrono::milliseconds bound) {
  auto waited = os::system_processes().wait(process, bound);
  return waited && *waited == os::WaitOutcome::exited;
}

TEST_F(V1RealCore, StartReplaceAndStopRealCores) {
  // A failing check leaves no core running: the fixture stops the slot's core at the end.
  ASSERT_EQ(handle_v1_start(deps, {kCore, "stderr:[ipc-out] first core;run"}), "");
  EXPECT_TRUE(logged_eventually("[ipc-out] first core"));
  const auto first = watch_slot_core();

  ASSERT_EQ(handle_v1_start(deps, {kCore, "stderr:second core;run"}), "");
  // stop_core waited for the first core to end before the second was started.
  EXPECT_TRUE(ended_within(first, 0ms));
  EXPECT_TRUE(logged_eventually("second core"));
  const auto second = watch_slot_core();
  EXPECT_FALSE(ended_within(second, 0ms));

  EXPECT_EQ(handle_v1_stop(deps), "");
  EXPECT_TRUE(ended_within(second, 0ms));
  auto locked = slot.lock_slot();
  EXPECT_EQ(slot::snapshot_slot(locked), slot::SlotSnapshot(slot::SlotEmpty{}));
}

TEST_F(V1RealCore, AMissingFileIsRefusedWithAnEmptyDigest) {
  test::ScratchDir dir;
  EXPECT_EQ(handle_v1_start(deps, {dir.path("missing"), "run"}), verifier.digest_refusal_message(""));
}

}  // namespace
}  // namespace velaxis::hub
