#include "watchdog/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fakes/fake_clock.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_registry.h"
#include "service/shutdown_pass.h"
#include "watchdog/periods.h"

namespace velaxis::watchdog {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr std::string_view kSid = "S-1-5-21-1-2-3-1001";
constexpr std::string_view kOtherSid = "S-1-5-21-1-2-3-1002";
constexpr std::string_view kProxy = "127.0.0.1:7890";

struct Cleared {
  std::string sid;
  std::optional<std::int64_t> pid;
  std::chrono::steady_clock::time_point observed_at;
  std::string label;
  friend bool operator==(const Cleared&, const Cleared&) = default;
};

// The watchdog with every reader replaced by a field the test sets; waits move the clock.
struct Rig {
  Rig() { processes.set_clock(&clock); }

  Observation observation(std::chrono::steady_clock::time_point at) const {
    return Observation{4242, std::string(kProxy), "127.0.0.1", 7890, at};
  }
  void observe_now() { observations.record(kSid, observation(clock.monotonic_now())); }

  void start_core(bool exited) {
    auto created = processes.create_with_stderr_pipe(R"(C:\core.exe)", R"("C:\core.exe" run)").value();
    const auto pid = processes.process_id(created.process).value();
    auto locked = core_slot.lock_slot();
    locked.child() =
        launcher::CoreChild{std::move(created.process), std::move(created.main_thread), std::move(created.stderr_read)};
    if (exited) processes.exit_process(pid, 0);
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    asio::io_context context;
    auto result = asio::co_spawn(context, std::move(work), asio::use_future);
    context.run();
    return result.get();
  }
  CheckVerdict check(PassKind kind = PassKind::periodic) { return run(watchdog.check_proxy_residue(kind)); }
  void round(PassKind kind = PassKind::periodic) { run(watchdog.run_round(kind)); }

  fakes::FakeClock clock;
  fakes::FakeProcesses processes;
  hub::CoreSlot core_slot{processes, clock};
  Observations observations;
  PendingResidue pending;

  std::optional<std::string> sid{std::string(kSid)};
  bool sid_lookup_throws = false;
  LockState lock = LockState::free;
  int lock_probes = 0;
  int marker_reads = 0;
  os::Result<ProxySettings> settings = ProxySettings{true, std::string(kProxy), std::nullopt};
  PortAnswer port = PortAnswer::silent;
  std::vector<std::string> probed;
  bool clear_succeeds = true;
  std::vector<Cleared> cleared;
  std::vector<std::chrono::steady_clock::duration> waits;
  std::size_t waits_allowed = 100;
  std::function<void()> during_wait;
  std::vector<std::string> logged;

  Watchdog watchdog{WatchdogDeps{
      .console_user_sid =
          [this] {
            if (std::exchange(sid_lookup_throws, false)) throw std::bad_alloc();
            return sid;
          },
      .probe_gui_lock =
          [this](std::string_view) {
            ++lock_probes;
            return lock;
          },
      .read_owner_marker =
          [this](std::string_view) {
            ++marker_reads;
            observe_now();
          },
      .read_proxy_settings = [this](std::string_view) { return settings; },
      .probe_port = [this](std::string host, std::uint16_t p) -> asio::awaitable<PortAnswer> {
        probed.push_back(host + ":" + std::to_string(p));
        co_return port;
      },
      .clear_proxy =
          [this](std::string_view s, std::optional<std::int64_t> pid, std::chrono::steady_clock::time_point at,
                 std::string_view label) {
            cleared.push_back(Cleared{std::string(s), pid, at, std::string(label)});
            return clear_succeeds;
          },
      .wait = [this](std::chrono::steady_clock::duration d) -> asio::awaitable<void> {
        if (waits.size() == waits_allowed) throw std::runtime_error("enough rounds");
        waits.push_back(d);
        clock.advance(d);
        if (during_wait) during_wait();
        co_return;
      },
      .observations = observations,
      .pending = pending,
      .core_slot = core_slot,
      .clock = clock,
      .log = [this](std::string_view message) { logged.emplace_back(message); },
  }};
};

ProxySettings settings_with(bool enabled, std::optional<std::string> server, std::optional<std::string> pac = {}) {
  return ProxySettings{enabled, std::move(server), std::move(pac)};
}

struct ReasonCase {
  const char* reason;
  std::function<void(Rig&)> arrange;
  bool forgets;
  bool logged;
};

class ReasonWords : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ReasonWords, EachBailsWithItsWordForgetsAndLogsAsItsRowSays) {
  const ReasonCase& c = GetParam();
  // The user is observed and has a residue pending: forgetting drops both.
  auto arranged = [&](Rig& rig) {
    rig.observe_now();
    rig.pending.confirm_or_record(kSid, kProxy, rig.clock.monotonic_now(), kConfirmationWindow);
    c.arrange(rig);
  };
  Rig checked;
  arranged(checked);
  const bool had_observation = checked.observations.lookup(kSid).has_value();
  EXPECT_EQ(checked.check(), CheckVerdict(Bail{c.reason}));
  EXPECT_EQ(checked.observations.lookup(kSid).has_value(), had_observation && !c.forgets);
  EXPECT_EQ(checked.pending.current().has_value(), !c.forgets);
  EXPECT_TRUE(checked.cleared.empty());

  Rig rounded;
  arranged(rounded);
  rounded.round();
  const std::vector<std::string> expected_log =
      c.logged ? std::vector<std::string>{std::string("bail(Periodic): ") + c.reason} : std::vector<std::string>{};
  EXPECT_EQ(rounded.logged, expected_log);
  EXPECT_TRUE(rounded.waits.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReasonWords,
    ::testing::Values(
        ReasonCase{"no-console-user", [](Rig& r) { r.sid.reset(); }, false, false},
        ReasonCase{"lock-probe-failed", [](Rig& r) { r.lock = LockState::probe_failed; }, false, true},
        ReasonCase{"gui-alive", [](Rig& r) { r.lock = LockState::held; }, false, true},
        ReasonCase{"no-prior-observation-or-stale", [](Rig& r) { r.observations.remove(kSid); }, true, true},
        ReasonCase{"no-prior-observation-or-stale", [](Rig& r) { r.clock.advance(301s); }, true, true},
        ReasonCase{"registry-read-failed",
                   [](Rig& r) { r.settings = std::unexpected(fakes::registry_error(2)); }, false, true},
        ReasonCase{"ProxyEnable=0", [](Rig& r) { r.settings = settings_with(false, std::string(kProxy)); }, true, false},
        ReasonCase{"ProxyServer-empty", [](Rig& r) { r.settings = settings_with(true, std::nullopt); }, true, true},
        ReasonCase{"AutoConfigURL-set",
                   [](Rig& r) { r.settings = settings_with(true, std::string(kProxy), "http://pac/x.pac"); }, true, true},
        ReasonCase{"ProxyServer-unparsable", [](Rig& r) { r.settings = settings_with(true, "127.0.0.1:0"); }, false,
                   true},
        ReasonCase{"non-loopback-proxy", [](Rig& r) { r.settings = settings_with(true, "proxy.example:8080"); }, true,
                   true},
        ReasonCase{"registry-changed-since-observation",
                   [](Rig& r) { r.settings = settings_with(true, "127.0.0.1:7891"); }, true, true},
        ReasonCase{"alien-owner-on-same-port", [](Rig& r) { r.port = PortAnswer::answered; }, true, true},
        ReasonCase{"orphan-core-alive",
                   [](Rig& r) {
                     r.port = PortAnswer::answered;
                     r.start_core(false);
                   },
                   false, true}));

TEST(WatchdogCheck, AnAnswerBesideOurExitedCoreEmptiesTheSlotAndForgets) {
  Rig rig;
  rig.observe_now();
  rig.port = PortAnswer::answered;
  rig.start_core(true);
  EXPECT_EQ(rig.check(), CheckVerdict(Bail{"alien-owner-on-same-port"}));
  EXPECT_FALSE(rig.core_slot.lock_slot().child().has_value());
  EXPECT_FALSE(rig.observations.lookup(kSid));
}

TEST(WatchdogCheck, ProbesTheMarkersHostAndPortAndNothingForANonLoopbackHost) {
  Rig rig;
  rig.observations.record(kSid, Observation{1, std::string(kProxy), "localhost", 9000, rig.clock.monotonic_now()});
  rig.port = PortAnswer::answered;
  EXPECT_EQ(rig.check(), CheckVerdict(Bail{"alien-owner-on-same-port"}));
  EXPECT_EQ(rig.probed, std::vector<std::string>{"localhost:9000"});

  Rig distant;
  distant.observations.record(kSid, Observation{1, std::string(kProxy), "10.0.0.1", 9000, distant.clock.monotonic_now()});
  distant.port = PortAnswer::answered;
  EXPECT_EQ(distant.check(), CheckVerdict(Pending{}));
  EXPECT_TRUE(distant.probed.empty());
}

TEST(WatchdogCheck, AnObservationExactly300sOldIsFreshAndOneTickOlderIsStale) {
  Rig rig;
  const auto seen = rig.clock.monotonic_now();
  rig.observations.record(kSid, rig.observation(seen));
  rig.clock.advance(300s);
  EXPECT_EQ(rig.check(), CheckVerdict(Pending{}));
  rig.clock.set_monotonic(seen + 300s + 1ns);
  EXPECT_EQ(rig.check(), CheckVerdict(Bail{"no-prior-observation-or-stale"}));
}

TEST(WatchdogCheck, ConfirmsOnlyTheSameUserAndTextAtLeast30sAfterTheRecordedCheck) {
  Rig rig;
  rig.observe_now();
  const auto first = rig.clock.monotonic_now();
  EXPECT_EQ(rig.check(), CheckVerdict(Pending{}));
  EXPECT_EQ(rig.pending.current(), (ResidueRecord{std::string(kSid), std::string(kProxy), first}));

  // Too early: the window starts again from this check.
  rig.clock.advance(29s);
  EXPECT_EQ(rig.check(), CheckVerdict(Pending{}));
  EXPECT_EQ(rig.pending.current()->since, first + 29s);
  rig.clock.advance(29s);
  EXPECT_EQ(rig.check(), CheckVerdict(Pending{}));

  // A clock reading earlier than the record never confirms it.
  rig.clock.set_monotonic(first);
  EXPECT_EQ(rig.check(), CheckVerdict(Pending{}));
  EXPECT_EQ(rig.pending.current()->since, first);

  rig.clock.advance(30s);
  EXPECT_EQ(rig.check(), CheckVerdict(Clean{4242, std::string(kSid), first}));
  EXPECT_FALSE(rig.pending.current());
}

TEST(WatchdogCheck, AnotherUsersSilentCheckReplacesThePendingRecord) {
  Rig rig;
  const auto at = rig.clock.monotonic_now();
  rig.pending.confirm_or_record(kOtherSid, kProxy, at - 60s, kConfirmationWindow);
  rig.observe_now();
  EXPECT_EQ(rig.check(), CheckVerdict(Pending{}));
  EXPECT_EQ(rig.pending.current(), (ResidueRecord{std::string(kSid), std::string(kProxy), at}));

  // Forgetting one user leaves another's record alone.
  rig.watchdog.forget_user(kOtherSid);
  EXPECT_TRUE(rig.pending.current());
}

TEST(WatchdogRound, APendingRoundWaits30sAndCleansAfterConfirmation) {
  Rig rig;
  const auto seen = rig.clock.monotonic_now();
  rig.observations.record(kSid, rig.observation(seen));
  rig.round();
  EXPECT_EQ(rig.logged, std::vector<std::string>{"pending(Periodic): residue suspected, awaiting 30s confirmation"});
  EXPECT_EQ(rig.waits, std::vector<std::chrono::steady_clock::duration>{30s});
  EXPECT_EQ(rig.cleared, (std::vector<Cleared>{{std::string(kSid), 4242, seen, "after-confirmation"}}));
  EXPECT_FALSE(rig.pending.current());
}

TEST(WatchdogRound, AConfirmationCheckThatBailsEndsTheRoundWithNothingMoreLogged) {
  Rig rig;
  rig.observe_now();
  rig.during_wait = [&] { rig.lock = LockState::held; };
  rig.round();
  EXPECT_EQ(rig.logged, std::vector<std::string>{"pending(Periodic): residue suspected, awaiting 30s confirmation"});
  EXPECT_TRUE(rig.cleared.empty());
  EXPECT_EQ(rig.marker_reads, 1);
}

TEST(WatchdogRound, AFailedCleanUpLeavesAnotherUsersPendingRecordAndASuccessfulOneClearsIt) {
  for (const bool succeeds : {false, true}) {
    Rig rig;
    rig.clear_succeeds = succeeds;
    const auto seen = rig.clock.monotonic_now();
    rig.observations.record(kSid, rig.observation(seen - 1h));
    rig.pending.confirm_or_record(kOtherSid, "127.0.0.1:1", seen, kConfirmationWindow);
    rig.round(PassKind::shutdown);
    EXPECT_EQ(rig.cleared, (std::vector<Cleared>{{std::string(kSid), 4242, seen - 1h, "direct"}}));
    EXPECT_EQ(rig.pending.current().has_value(), !succeeds) << succeeds;
    EXPECT_TRUE(rig.logged.empty());
  }
}

TEST(WatchdogRound, APendingRecordLeftByABailedConfirmationIsConfirmedDirectlyNextRound) {
  Rig rig;
  rig.observe_now();
  rig.during_wait = [&] { rig.lock = LockState::probe_failed; };
  rig.round();
  rig.during_wait = nullptr;
  rig.lock = LockState::free;
  rig.clock.advance(30s);
  rig.round();
  ASSERT_EQ(rig.cleared.size(), 1u);
  EXPECT_EQ(rig.cleared[0].label, "direct");
}

TEST(WatchdogShutdown, CleansAtOnceForAnObservationOfAnyAgeWithoutProbingLockOrPort) {
  Rig rig;
  const auto seen = rig.clock.monotonic_now();
  rig.observations.record(kSid, rig.observation(seen));
  rig.clock.advance(24h);
  rig.lock = LockState::probe_failed;
  EXPECT_EQ(rig.check(PassKind::shutdown), CheckVerdict(Clean{4242, std::string(kSid), seen}));
  EXPECT_EQ(rig.lock_probes, 0);
  EXPECT_TRUE(rig.probed.empty());
}

TEST(WatchdogShutdown, ThePassRenewsTheObservationOfALiveGuiThenCleansDirect) {
  Rig rig;
  rig.lock = LockState::held;
  rig.run(rig.watchdog.shutdown_pass());
  EXPECT_EQ(rig.lock_probes, 1);
  EXPECT_EQ(rig.marker_reads, 1);
  EXPECT_EQ(rig.cleared, (std::vector<Cleared>{{std::string(kSid), 4242, rig.clock.monotonic_now(), "direct"}}));
  EXPECT_TRUE(rig.waits.empty());
}

TEST(WatchdogShutdown, WithoutAnObservationTheBailIsLoggedAndNothingIsForgotten) {
  Rig rig;
  rig.lock = LockState::free;
  rig.pending.confirm_or_record(kSid, kProxy, rig.clock.monotonic_now(), kConfirmationWindow);
  rig.run(rig.watchdog.shutdown_pass());
  EXPECT_EQ(rig.marker_reads, 0);
  EXPECT_EQ(rig.logged, std::vector<std::string>{"bail(Shutdown): no-prior-observation"});
  EXPECT_TRUE(rig.pending.current());
  EXPECT_TRUE(rig.cleared.empty());
}

TEST(WatchdogShutdown, IsAbandonedWhenItsDeadlinePassesAtAWaitingPoint) {
  // The pass runs on a runtime of its own; the caller gets its thread back at the deadline and
  // the rest of the pass never runs.
  Rig rig;
  rig.observe_now();
  // A pass that reaches a waiting point no one ends; the deadline is what returns.
  service::run_shutdown_pass(
      [&]() -> asio::awaitable<void> {
        co_await wait_on_timer(1h);
        co_await rig.watchdog.shutdown_pass();
      },
      50ms);
  EXPECT_TRUE(rig.cleared.empty());
}

TEST(WatchdogLoop, Waits60sRunsAStartupRoundThenPeriodicRounds30sAfterEachEnds) {
  Rig rig;
  rig.lock = LockState::held;
  rig.waits_allowed = 3;
  EXPECT_THROW(rig.run(rig.watchdog.watchdog_loop()), std::runtime_error);
  EXPECT_EQ(rig.waits, (std::vector<std::chrono::steady_clock::duration>{60s, 30s, 30s}));
  EXPECT_EQ(rig.logged, (std::vector<std::string>{"bail(Startup): gui-alive", "bail(Periodic): gui-alive",
                                                  "bail(Periodic): gui-alive"}));
}

TEST(WatchdogLoop, ARoundThatFailsDoesNotEndTheLoop) {
  Rig rig;
  rig.lock = LockState::held;
  rig.sid_lookup_throws = true;
  rig.waits_allowed = 2;
  EXPECT_THROW(rig.run(rig.watchdog.watchdog_loop()), std::runtime_error);
  EXPECT_EQ(rig.waits, (std::vector<std::chrono::steady_clock::duration>{60s, 30s}));
  EXPECT_EQ(rig.logged, std::vector<std::string>{"bail(Periodic): gui-alive"});
}

}  // namespace
}  // namespace velaxis::watchdog
