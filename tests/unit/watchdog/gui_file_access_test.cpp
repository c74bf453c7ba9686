#include "watchdog/gui_file_access.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_threads.h"
#include "fakes/recording_sink.h"
#include "service/shutdown_pass.h"
#include "support/bounded_wait.h"
#include "watchdog/periods.h"
#include "watchdog/watchdog.h"

namespace velaxis::watchdog {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSid = "S-1-5-21-1-2-3-1001";
constexpr std::string_view kProxy = "127.0.0.1:7890";
// set_at one hour before the fake clock's default wall time.
constexpr std::string_view kMarker =
    R"({"schema_version":2,"set_at":"2023-12-31T23:00:00Z","pid":42,"host":"127.0.0.1","proxy_server":"127.0.0.1:7890","port":7890})";

// Far beyond any test's patience: a stalled open that nothing bounds shows up as a hang, which
// the futures below turn into a failure.
constexpr auto kNever = 20s;

template <class T>
T run_on_loop(asio::awaitable<T> work) {
  asio::io_context context;
  auto result = asio::co_spawn(context, std::move(work), asio::use_future);
  context.run();
  return test::get_within(result, "the work on the loop");
}

// The watchdog over the real GUI file code and its bounded accesses, on fake files. Declared so
// that the threads are joined first, once a test has opened its gates.
struct Rig : Surroundings {
  explicit Rig(std::chrono::milliseconds bound, std::size_t max_outstanding = kMaxFileAccesses)
      : workers(threads, bound, max_outstanding) {
    processes.set_clock(&clock);
  }

  std::optional<std::string> console_user_sid() override { return std::string(kSid); }
  asio::awaitable<LockState> probe_gui_lock(std::string_view sid) override { return access.probe_gui_lock(sid); }
  asio::awaitable<std::optional<Observation>> read_owner_marker(std::string_view sid) override {
    return access.read_owner_marker(sid);
  }
  os::Result<ProxySettings> read_proxy_settings(std::string_view) override {
    return ProxySettings{true, std::string(kProxy), std::nullopt};
  }
  asio::awaitable<PortAnswer> probe_port(std::string, std::uint16_t) override { co_return PortAnswer::silent; }
  bool clear_proxy(const Clean&, std::string_view label) override {
    cleared.emplace_back(label);
    return true;
  }
  asio::awaitable<void> wait(Clock::duration) override { co_return; }

  const std::string dir = os::join_path("/pd", "Velaxis");
  const std::string lock = os::join_path(os::join_path(os::join_path(dir, "sessions"), std::string(kSid)), "app_alive.lock");
  const std::string marker = os::join_path(dir, "proxy_owner.json");

  fakes::FakeFiles files;
  fakes::FakeClock clock;
  fakes::FakeProcesses processes;
  slot::CoreSlot core_slot{processes, clock};
  fakes::RecordingSink log;
  std::vector<std::string> cleared;
  GuiFiles gui{files, clock, std::string("/pd"), log};
  fakes::FakeThreads threads;
  FileWorkers workers;
  GuiFileAccess access{gui, workers};
  Watchdog watchdog{*this, core_slot, clock, log};
};

TEST(FileWorkers, AFinishedJobGivesItsResultAStalledOneNothingAtTheBound) {
  fakes::FakeThreads threads;
  // A bound no loaded machine reaches for a job that finishes, a short one for one that stalls.
  FileWorkers patient(threads, kNever, 4);
  EXPECT_EQ(run_on_loop(patient.run<int>([] { return 7; })), std::optional<int>(7));
  FileWorkers workers(threads, 50ms, 4);

  fakes::Gate gate;
  const auto started = Clock::now();
  EXPECT_EQ(run_on_loop(workers.run<int>([&] {
              gate.pass();
              return 8;
            })),
            std::nullopt);
  EXPECT_LT(Clock::now() - started, kNever);
  EXPECT_EQ(workers.outstanding(), 1u) << "the abandoned job still runs";
  gate.open();
  threads.join_all();
  EXPECT_EQ(workers.outstanding(), 0u);
  EXPECT_EQ(threads.names(), (std::vector<std::string>{"watchdog-file", "watchdog-file"}));
}

TEST(FileWorkers, StalledJobsUpToTheCapThenNoneIsStartedAtAll) {
  fakes::FakeThreads threads;
  FileWorkers workers(threads, 1s, 2);
  fakes::Gate gate;
  auto stalls = [&] {
    gate.pass();
    return 1;
  };
  EXPECT_EQ(run_on_loop(workers.run<int>(stalls)), std::nullopt);
  EXPECT_EQ(run_on_loop(workers.run<int>(stalls)), std::nullopt);
  EXPECT_EQ(run_on_loop(workers.run<int>([] { return 2; })), std::nullopt);
  EXPECT_EQ(threads.start_calls(), 2u);
  gate.open();
  threads.join_all();
  EXPECT_EQ(run_on_loop(workers.run<int>([] { return 3; })), std::optional<int>(3));
}

TEST(FileWorkers, AThreadThatCannotStartIsAnAccessThatDidNotHappen) {
  fakes::FakeThreads threads;
  threads.fail_every_start(os::make_os_error(8, "Not enough memory"));
  FileWorkers workers(threads, 1s, 4);
  EXPECT_EQ(run_on_loop(workers.run<int>([] { return 1; })), std::nullopt);
  EXPECT_EQ(workers.outstanding(), 0u);
}

TEST(GuiFileAccess, AnAbandonedMarkerReadYieldsNothingWhenItFinishesLate) {
  Rig rig(20ms);
  rig.files.add_file(rig.marker, std::string(kMarker));
  auto gate = rig.files.block_opens(rig.marker);
  EXPECT_EQ(run_on_loop(rig.access.read_owner_marker(kSid)), std::nullopt);
  gate->open();
  rig.threads.join_all();
  EXPECT_TRUE(rig.log.messages().empty());

  FileWorkers patient(rig.threads, kNever, 1);
  EXPECT_EQ(run_on_loop(GuiFileAccess(rig.gui, patient).read_owner_marker(kSid)),
            (Observation{42, std::string(kProxy), "127.0.0.1", 7890, rig.clock.monotonic_now()}))
      << "the same read, given time";
}

TEST(GuiFileAccess, TheMarkerIsDeletedWithoutAnyoneWaiting) {
  Rig rig(20ms);
  rig.files.add_file(rig.marker, std::string(kMarker));
  auto gate = rig.files.block_opens(rig.marker);
  rig.access.delete_marker();  // returns although the deletion is stalled
  gate->wait_for_arrivals(1);
  EXPECT_TRUE(rig.files.is_file(rig.marker));
  gate->open();
  rig.threads.join_all();
  EXPECT_FALSE(rig.files.is_file(rig.marker));
}

// A user holds an oplock on their own lock file: every open of it waits for ever.
TEST(GuiFileAccess, APeriodicRoundEndsAtTheBoundWhenTheLockFileNeverOpens) {
  Rig rig(50ms);
  const Observation seen{42, std::string(kProxy), "127.0.0.1", 7890, rig.clock.monotonic_now()};
  rig.watchdog.observations().record(kSid, seen);
  rig.files.add_file(rig.lock, "");
  auto gate = rig.files.block_opens(rig.lock);
  auto round = std::async(std::launch::async, [&] { run_on_loop(rig.watchdog.run_round(PassKind::periodic)); });
  ASSERT_EQ(round.wait_for(kNever), std::future_status::ready);
  EXPECT_EQ(rig.log.messages(), std::vector<std::string>{"bail(Periodic): lock-probe-timed-out"});
  EXPECT_TRUE(rig.watchdog.observations().lookup(kSid)) << "a stalled probe forgets nothing";
  gate->open();
  rig.threads.join_all();
}

TEST(GuiFileAccess, ThePreShutdownPassEndsOnTimeAndStillCleansWhenTheLockFileNeverOpens) {
  // The build's bound and the pass's own 5 s: the stalled probe is given up after a second and
  // the pass goes on to switch the proxy off.
  Rig rig(kFileAccessBound);
  const Observation seen{42, std::string(kProxy), "127.0.0.1", 7890, rig.clock.monotonic_now()};
  rig.watchdog.observations().record(kSid, seen);
  rig.files.add_file(rig.lock, "");
  auto gate = rig.files.block_opens(rig.lock);
  const auto started = Clock::now();
  auto pass = std::async(std::launch::async, [&] {
    service::run_shutdown_pass([&] { return rig.watchdog.shutdown_pass(); });
  });
  ASSERT_EQ(pass.wait_for(kNever), std::future_status::ready);
  EXPECT_LE(Clock::now() - started, service::kShutdownPassDeadline + 1s);
  EXPECT_EQ(rig.cleared, std::vector<std::string>{"direct"});
  gate->open();
  rig.threads.join_all();
}

TEST(GuiFileAccess, ThePreShutdownPassReturnsAtItsDeadlineWhateverTheFileBound) {
  // Every file access stalls longer than the pass may take: the pass is abandoned at its
  // deadline, in the middle of the access, and its caller gets its thread back.
  Rig rig(kNever / 2);
  rig.files.add_file(rig.lock, "");
  auto gate = rig.files.block_opens(rig.lock);
  auto pass = std::async(std::launch::async, [&] {
    service::run_shutdown_pass([&] { return rig.watchdog.shutdown_pass(); }, 100ms);
  });
  ASSERT_EQ(pass.wait_for(kNever), std::future_status::ready);
  EXPECT_TRUE(rig.cleared.empty());
  gate->open();
  rig.threads.join_all();
}

}  // namespace
}  // namespace velaxis::watchdog
