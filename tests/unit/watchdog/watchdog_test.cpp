/*
 * Drives the proxy-residue watchdog through single checks, whole rounds, the shutdown pass and the
 * endless loop. The rig owns the watchdog and is also the surroundings it calls back into: the
 * overrides answer from fields a test sets and record what was probed, cleared and waited for. A
 * test normally records an observation, changes the fields that matter, runs a coroutine to its
 * end and then reads the verdict, the log and the recorded calls. Observations, the pending record
 * and the fake clock persist between calls on one rig, so the order of steps within a test
 * matters.
 */
#include "watchdog/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>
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
#include "fakes/recording_sink.h"
#include "service/shutdown_pass.h"
#include "support/bounded_wait.h"
#include "watchdog/periods.h"

namespace velaxis::watchdog {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr std::string_view kSid = "S-1-5-21-1-2-3-1001";
constexpr std::string_view kOtherSid = "S-1-5-21-1-2-3-1002";
constexpr std::string_view kProxy = "127.0.0.1:7890";

// Holds the arguments of one clear_proxy call as owned strings, since the label arrives as a view.
// The defaulted equality lets a test compare a whole list of clean-ups at once.
struct Cleared {
  std::string sid;
  std::optional<std::int64_t> pid;
  std::chrono::steady_clock::time_point observed_at;
  std::string label;
  friend bool operator==(const Cleared&, const Cleared&) = default;
};

// The watchdog with every reader replaced by a field the test sets; waits move the clock.
struct Rig : Surroundings {
  explicit Rig(Periods p = kPeriods) : periods(p) { processes.set_clock(&clock); }

  // The host and port repeat what kProxy says. They have to agree with it, or a check bails
  // because the marker's port is not in ProxyServer.
  Observation observation(std::chrono::steady_clock::time_point at) const {
    return Observation{4242, std::string(kProxy), "127.0.0.1", 7890, at};
  }
  void observe_now() { watchdog.observations().record(kSid, observation(clock.monotonic_now())); }

  // Puts a core in the slot, either running or already ended. An ended core stays in the slot as a
  // child until a check looks at it.
  void start_core(bool exited) {
    auto created = processes.create_with_stderr_pipe(R"(C:\core.exe)", R"("C:\core.exe" run)").value();
    // The pid is read before the process handle is moved into the slot, because exit_process below
    // still needs it.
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
    return test::get_within(result, "the work on the loop");
  }
  // check hands back the verdict of a single check. round returns nothing, so tests that use it
  // look at the log, the waits and the clean-ups instead.
  CheckVerdict check(PassKind kind = PassKind::periodic) { return run(watchdog.check_proxy_residue(kind)); }
  void round(PassKind kind = PassKind::periodic) { run(watchdog.run_round(kind)); }

  std::optional<std::string> console_user_sid() override {
    // The exchange resets the flag as it reads it, so just one lookup throws and the next one
    // answers normally.
    if (std::exchange(sid_lookup_throws, false)) throw std::bad_alloc();
    return sid;
  }
  asio::awaitable<LockState> probe_gui_lock(std::string_view) override {
    ++lock_probes;
    co_return lock;
  }
  // A live GUI's marker says what `observation` does, seen now, or nothing.
  asio::awaitable<std::optional<Observation>> read_owner_marker(std::string_view) override {
    // Counted before the readability test, so a read that yields nothing still shows up in
    // marker_reads.
    ++marker_reads;
    if (!marker_readable) co_return std::nullopt;
    co_return observation(clock.monotonic_now());
  }
  os::Result<ProxySettings> read_proxy_settings(std::string_view) override { return settings; }
  asio::awaitable<PortAnswer> probe_port(std::string host, std::uint16_t p) override {
    // An IPv6 address is joined without brackets, so port 7890 on ::1 is written "::1:7890" in
    // both `answering` and `probed`.
    const std::string endpoint = host + ":" + std::to_string(p);
    probed.push_back(endpoint);
    co_return answering.contains(endpoint) ? PortAnswer::answered : port;
  }
  bool clear_proxy(const Clean& verdict, std::string_view label) override {
    // Recorded even when the call then reports failure, so a test can see that a clean-up was
    // attempted.
    cleared.push_back(Cleared{verdict.sid, verdict.pid, verdict.observed_at, std::string(label)});
    return clear_succeeds;
  }
  asio::awaitable<void> wait(std::chrono::steady_clock::duration d) override {
    // Ends the otherwise endless loop. The throw comes before the push, so with waits_allowed at 3
    // the fourth wait throws and `waits` holds exactly three entries.
    if (waits.size() == waits_allowed) throw std::runtime_error("enough rounds");
    waits.push_back(d);
    // The clock moves before the hook runs, so whatever the hook changes takes effect at the end
    // of the wait, ahead of the next check.
    clock.advance(d);
    if (during_wait) during_wait();
    co_return;
  }

  fakes::FakeClock clock;
  fakes::FakeProcesses processes;
  slot::CoreSlot core_slot{processes, clock};

  // The defaults describe a suspected residue: a known user, a free lock, the proxy switched on
  // and a silent port. With a fresh observation and nothing else changed, a first periodic check
  // gives Pending.
  std::optional<std::string> sid{std::string(kSid)};
  bool sid_lookup_throws = false;
  LockState lock = LockState::free;
  int lock_probes = 0;
  int marker_reads = 0;
  bool marker_readable = true;
  os::Result<ProxySettings> settings = ProxySettings{true, std::string(kProxy), std::nullopt};
  PortAnswer port = PortAnswer::silent;          // for every endpoint not in `answering`
  std::set<std::string> answering;               // "address:port" that answer
  std::vector<std::string> probed;
  bool clear_succeeds = true;
  std::vector<Cleared> cleared;
  std::vector<std::chrono::steady_clock::duration> waits;
  std::size_t waits_allowed = 100;
  std::function<void()> during_wait;
  fakes::RecordingSink log;

  const Periods periods;
  // Declared last because members are built in declaration order and the watchdog is handed the
  // slot, the clock, the log and the periods. It also receives *this, so a rig must stay where it
  // was built.
  Watchdog watchdog{*this, core_slot, clock, log, periods};
};

ProxySettings settings_with(bool enabled, std::optional<std::string> server, std::optional<std::string> pac = {}) {
  return ProxySettings{enabled, std::move(server), std::move(pac)};
}

struct ReasonCase {
  const char* reason;
  std::function<void(Rig&)> arrange;
  // True when the bail drops both the user's observation and the pending record. Reasons that say
  // nothing certain about the proxy, such as a failed probe or registry read, keep them.
  bool forgets;
  // False for the two rows that leave no line in the log: no console user, and a proxy that is
  // switched off.
  bool logged;
};

class ReasonWords : public ::testing::TestWithParam<ReasonCase> {};

// Uses two rigs for each row. A round runs the check itself, so on a shared rig it would start
// from what the first check had already forgotten.
TEST_P(ReasonWords, EachBailsWithItsWordForgetsAndLogsAsItsRowSays) {
  const ReasonCase& c = GetParam();
  // The user is observed and has a residue pending: forgetting drops both.
  auto arranged = [&](Rig& rig) {
    rig.observe_now();
    // Recorded at the current instant, so this first call stores a record and confirms nothing.
    rig.watchdog.pending().confirm_or_record(kSid, kProxy, rig.clock.monotonic_now(), kConfirmationWindow);
    c.arrange(rig);
  };
  Rig checked;
  arranged(checked);
  // Looked up after the arrange step, because one row removes the observation there.
  const bool had_observation = checked.watchdog.observations().lookup(kSid).has_value();
  EXPECT_EQ(checked.check(), CheckVerdict(Bail{c.reason}));
  EXPECT_EQ(checked.watchdog.observations().lookup(kSid).has_value(), had_observation && !c.forgets);
  EXPECT_EQ(checked.watchdog.pending().current().has_value(), !c.forgets);
  EXPECT_TRUE(checked.cleared.empty());

  Rig rounded;
  arranged(rounded);
  rounded.round();
  const std::vector<std::string> expected_log =
      c.logged ? std::vector<std::string>{std::string("bail(Periodic): ") + c.reason} : std::vector<std::string>{};
  EXPECT_EQ(rounded.log.messages(), expected_log);
  // A bail at the first check ends the round at once, without the confirmation wait.
  EXPECT_TRUE(rounded.waits.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReasonWords,
    ::testing::Values(
        ReasonCase{"no-console-user", [](Rig& r) { r.sid.reset(); }, false, false},
        ReasonCase{"lock-probe-failed", [](Rig& r) { r.lock = LockState::probe_failed; }, false, true},
        ReasonCase{"lock-probe-timed-out", [](Rig& r) { r.lock = LockState::timed_out; }, false, true},
        ReasonCase{"gui-alive", [](Rig& r) { r.lock = LockState::held; }, false, true},
        ReasonCase{"no-prior-observation-or-stale", [](Rig& r) { r.watchdog.observations().remove(kSid); }, true, true},
        ReasonCase{"no-prior-observation-or-stale", [](Rig& r) { r.clock.advance(301s); }, true, true},
        ReasonCase{"registry-read-failed",
                   [](Rig& r) { r.settings = std::unexpected(fakes::registry_error(2)); }, false, true},
        ReasonCase{"registry-key-is-link",
                   [](Rig& r) { r.settings = std::unexpected(os::registry_link_refused()); }, false, true},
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
                     // The port answers as in the row above, but here the slot holds a running
                     // core. The answer is put down to that core, so the word differs and nothing
                     // is forgotten.
                     r.port = PortAnswer::answered;
                     r.start_core(false);
                   },
                   false, true}));

TEST(WatchdogCheck, AnAnswerBesideOurExitedCoreEmptiesTheSlotAndForgets) {
  Rig rig;
  rig.observe_now();
  rig.port = PortAnswer::answered;
  // The core has ended and cannot be what answers, so the verdict is the one for a foreign owner.
  // The same check also clears the dead child out of the slot.
  rig.start_core(true);
  EXPECT_EQ(rig.check(), CheckVerdict(Bail{"alien-owner-on-same-port"}));
  EXPECT_FALSE(rig.core_slot.lock_slot().child().has_value());
  EXPECT_FALSE(rig.watchdog.observations().lookup(kSid));
}

// The residue check over what the marker says, what ProxyServer names and which endpoints
// answer at the first and at the confirming check: only a proxy whose every named loopback port
// is silent twice, the marker's port among them, is switched off.
struct ResidueCase {
  const char* name;
  std::string marker_host;
  std::uint16_t marker_port;
  std::string proxy_server;
  std::set<std::string> answering_first;
  std::set<std::string> answering_second;
  // A bail at the first check is logged. One at the confirming check is not, which is why those
  // rows list only the pending line.
  std::vector<std::string> logged;  // empty with a clean-up
  bool cleans;
};

TEST(WatchdogResidue, CleansOnlyWhenEveryNamedLoopbackPortIsSilentTwiceTheMarkersAmongThem) {
  const std::string pending = "pending(Periodic): residue suspected, awaiting 30s confirmation";
  const ResidueCase cases[] = {
      {"one port, silent twice", "127.0.0.1", 7890, "127.0.0.1:7890", {}, {}, {pending}, true},
      {"marker names another port", "127.0.0.1", 7891, "127.0.0.1:7890", {}, {},
       {"bail(Periodic): marker-port-not-in-ProxyServer"}, false},
      {"marker names another port, the proxy's answers", "127.0.0.1", 7891, "127.0.0.1:7890", {"127.0.0.1:7890"}, {},
       {"bail(Periodic): marker-port-not-in-ProxyServer"}, false},
      {"two ports, the other answers first", "127.0.0.1", 7890, "http=127.0.0.1:7890;https=127.0.0.1:7891",
       {"127.0.0.1:7891"}, {}, {"bail(Periodic): alien-owner-on-same-port"}, false},
      {"two ports, the other answers at confirmation", "127.0.0.1", 7890, "http=127.0.0.1:7890;https=127.0.0.1:7891",
       {}, {"127.0.0.1:7891"}, {pending}, false},
      {"two ports, the marker's answers at confirmation", "127.0.0.1", 7890,
       "http=127.0.0.1:7890;https=127.0.0.1:7891", {}, {"127.0.0.1:7890"}, {pending}, false},
      {"two ports, silent twice", "127.0.0.1", 7890, "http=127.0.0.1:7890;https=127.0.0.1:7891", {}, {}, {pending},
       true},
      {"localhost is probed at both loopback addresses", "localhost", 7890, "127.0.0.1:7890", {"::1:7890"}, {},
       {"bail(Periodic): alien-owner-on-same-port"}, false},
      {"ProxyServer in brackets, the marker's host answers later", "127.0.0.1", 7890, "[::1]:7890", {},
       {"127.0.0.1:7890"}, {pending}, false},
      {"a loopback name the resolver would answer", "127.0.0.1", 7890, "loopback:7890", {}, {},
       {"bail(Periodic): loopback-name-not-literal"}, false},
      {"a loopback address with a sign", "127.0.0.1", 7890, "127.+0.0.1:7890", {}, {},
       {"bail(Periodic): loopback-name-not-literal"}, false},
      {"the marker's host is such a name", "loopback", 7890, "127.0.0.1:7890", {}, {},
       {"bail(Periodic): loopback-name-not-literal"}, false},
  };
  for (const ResidueCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const auto seen = rig.clock.monotonic_now();
    // The observation carries the same proxy text as the settings below; a difference would bail
    // as a registry change before the ports mattered.
    rig.watchdog.observations().record(kSid, Observation{4242, c.proxy_server, c.marker_host, c.marker_port, seen});
    rig.settings = ProxySettings{true, c.proxy_server, std::nullopt};
    rig.answering = c.answering_first;
    // Runs inside the confirmation wait, so the second set of answers is in place for the
    // confirming check and not before.
    rig.during_wait = [&] { rig.answering = c.answering_second; };
    rig.round();
    EXPECT_EQ(rig.log.messages(), c.logged);
    EXPECT_EQ(rig.cleared.size(), c.cleans ? 1u : 0u);
  }
}

TEST(WatchdogResidue, ProbesEveryEndpointOnceAndNeverANameAtTheResolver) {
  Rig rig;
  const std::string proxy = "http=localhost:7890;https=127.0.0.1:7890;ftp=[::1]:7891";
  rig.watchdog.observations().record(kSid, Observation{1, proxy, "localhost", 7890, rig.clock.monotonic_now()});
  rig.settings = ProxySettings{true, proxy, std::nullopt};
  EXPECT_EQ(rig.check(), CheckVerdict(Pending{}));
  EXPECT_EQ(rig.probed, (std::vector<std::string>{"127.0.0.1:7890", "::1:7890", "::1:7891"}));
}

TEST(WatchdogResidue, AProxyServerNamingMoreEndpointsThanARoundProbesIsLeftAlone) {
  Rig rig;
  std::string proxy;
  // The `<=` makes one entry more than the limit. Ports count up from 7000, so no two entries
  // merge, and the marker's port 7000 is among them, which rules out the bail for a port that is
  // not named.
  for (std::size_t i = 0; i <= kMaxProbedEndpoints; ++i) {
    proxy += "p" + std::to_string(i) + "=127.0.0.1:" + std::to_string(7000 + i) + ";";
  }
  rig.watchdog.observations().record(kSid, Observation{1, proxy, "127.0.0.1", 7000, rig.clock.monotonic_now()});
  rig.settings = ProxySettings{true, proxy, std::nullopt};
  EXPECT_EQ(rig.check(), CheckVerdict(Bail{"ProxyServer-too-many-ports"}));
  // The count is judged before the first probe, so an overlong list costs no connection attempts.
  EXPECT_TRUE(rig.probed.empty());
}

TEST(WatchdogShutdown, AMarkerWhosePortTheProxyDoesNotNameIsNotCleanedEvenAtPreShutdown) {
  Rig rig;
  rig.watchdog.observations().record(kSid,
                                     Observation{1, std::string(kProxy), "127.0.0.1", 7891, rig.clock.monotonic_now()});
  // A shutdown check skips the age limit and the lock and port probes, but still requires the
  // proxy to name the marker's port: here 7891 against 7890.
  EXPECT_EQ(rig.check(PassKind::shutdown), CheckVerdict(Bail{"marker-port-not-in-ProxyServer"}));
}

TEST(WatchdogCore, ACoreThatOutlivesItsGuiKeepsTheObservationFreshUntilItStops) {
  // The GUI is gone; the core in the slot keeps serving its port for longer than an
  // observation stays fresh, then stops. Its residue is still cleaned, with the GUI's sighting.
  Rig rig;
  const auto seen = rig.clock.monotonic_now();
  rig.watchdog.observations().record(kSid, rig.observation(seen));
  rig.start_core(false);
  rig.answering = {"127.0.0.1:7890"};
  // Twelve rounds of 30 s make 360 s, past the 300 s an observation stays fresh. Without renewal
  // by the core's answers, the eleventh round, at 330 s, would already report a stale observation.
  for (int i = 0; i < 12; ++i) {
    rig.clock.advance(30s);
    rig.round();
  }
  EXPECT_EQ(rig.log.messages(), std::vector<std::string>(12, "bail(Periodic): orphan-core-alive"));
  (void)rig.log.take();

  // The temporary slot lock is released at the end of this statement, so the round below finds the
  // slot free.
  const auto pid = rig.processes.process_id(rig.core_slot.lock_slot().child()->process).value();
  rig.processes.exit_process(pid, 0);
  rig.answering.clear();
  rig.clock.advance(30s);
  rig.round();
  EXPECT_EQ(rig.log.messages(), std::vector<std::string>{"pending(Periodic): residue suspected, awaiting 30s confirmation"});
  // The time handed to the clean-up is still `seen`, 420 s earlier. The core's answers extend how
  // long the observation counts as fresh without replacing the time of the GUI's sighting.
  EXPECT_EQ(rig.cleared, (std::vector<Cleared>{{std::string(kSid), 4242, seen, "after-confirmation"}}));
}

TEST(WatchdogCore, TheObservationAgesFromTheCoresLastSighting) {
  Rig rig;
  rig.observe_now();
  rig.start_core(false);
  rig.answering = {"127.0.0.1:7890"};
  rig.clock.advance(200s);
  EXPECT_EQ(rig.check(), CheckVerdict(Bail{"orphan-core-alive"}));
  // The core falls silent and the checks stop for a while: 300 s after that last sighting the
  // observation is still fresh, and one tick later it is not.
  rig.answering.clear();
  // Now 500 s after the observation was recorded but 300 s after the core last answered. The core
  // in the slot is still running; with its port silent the check goes on to Pending.
  rig.clock.advance(300s);
  EXPECT_EQ(rig.check(), CheckVerdict(Pending{}));
  // The Pending check just made did not renew anything, so a single nanosecond more is enough to
  // make the observation stale.
  rig.clock.advance(1ns);
  EXPECT_EQ(rig.check(), CheckVerdict(Bail{"no-prior-observation-or-stale"}));
}

TEST(WatchdogCore, AHeldSlotIsNeverWaitedForTheCheckBailsAndForgetsNothing) {
  Rig rig;
  rig.observe_now();
  rig.answering = {"127.0.0.1:7890"};
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool done = false;
  // A request holds the slot across a wait of its own, on another thread.
  std::thread holder([&] {
    // Taken before the mutex, so `held` becomes true only once the slot really is locked. The slot
    // then stays locked until this thread function returns.
    auto slot = rig.core_slot.lock_slot();
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return done; });
  });
  {
    std::unique_lock lock(mutex);
    // Without this wait the check could run before the other thread has the slot, and would then
    // find it free.
    test::wait_until(changed, lock, [&] { return held; }, "the slot to be held");
  }
  EXPECT_EQ(rig.check(), CheckVerdict(Bail{"core-slot-busy"}));
  EXPECT_TRUE(rig.watchdog.observations().lookup(kSid));
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
  // Joining guarantees that the slot has been released. The second check can then see that the
  // slot is empty, and the same answering port becomes a foreign owner's.
  holder.join();
  EXPECT_EQ(rig.check(), CheckVerdict(Bail{"alien-owner-on-same-port"}));
}

TEST(WatchdogCheck, AnObservationExactly300sOldIsFreshAndOneTickOlderIsStale) {
  Rig rig;
  const auto seen = rig.clock.monotonic_now();
  rig.watchdog.observations().record(kSid, rig.observation(seen));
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
  EXPECT_EQ(rig.watchdog.pending().current(), (ResidueRecord{std::string(kSid), std::string(kProxy), first}));

  // Too early: the window starts again from this check.
  rig.clock.advance(29s);
  EXPECT_EQ(rig.check(), CheckVerdict(Pending{}));
  // The early check replaces the record instead of keeping the older one, so `since` moves from
  // `first` to 29 s later.
  EXPECT_EQ(rig.watchdog.pending().current()->since, first + 29s);
  rig.clock.advance(29s);
  // This is 58 s after the first check but only 29 s after the latest record. A window counted
  // from the first check would wrongly confirm here.
  EXPECT_EQ(rig.check(), CheckVerdict(Pending{}));

  // A clock reading earlier than the record never confirms it.
  rig.clock.set_monotonic(first);
  EXPECT_EQ(rig.check(), CheckVerdict(Pending{}));
  EXPECT_EQ(rig.watchdog.pending().current()->since, first);

  rig.clock.advance(30s);
  // Exactly 30 s is enough. The time in the verdict is that of the observation, which was recorded
  // at the same instant as `first`.
  EXPECT_EQ(rig.check(), CheckVerdict(Clean{4242, std::string(kSid), first}));
  // Confirming uses the record up, so a later check would have to start a new window.
  EXPECT_FALSE(rig.watchdog.pending().current());
}

TEST(WatchdogCheck, AnotherUsersSilentCheckReplacesThePendingRecord) {
  Rig rig;
  const auto at = rig.clock.monotonic_now();
  // At 60 s this record is old enough to confirm and names the same proxy text. The Pending below
  // therefore shows that the user is compared too.
  rig.watchdog.pending().confirm_or_record(kOtherSid, kProxy, at - 60s, kConfirmationWindow);
  rig.observe_now();
  EXPECT_EQ(rig.check(), CheckVerdict(Pending{}));
  EXPECT_EQ(rig.watchdog.pending().current(), (ResidueRecord{std::string(kSid), std::string(kProxy), at}));

  // Forgetting one user leaves another's record alone.
  rig.watchdog.forget_user(kOtherSid);
  EXPECT_TRUE(rig.watchdog.pending().current());
}

TEST(WatchdogRound, APendingRoundWaits30sAndCleansAfterConfirmation) {
  Rig rig;
  const auto seen = rig.clock.monotonic_now();
  rig.watchdog.observations().record(kSid, rig.observation(seen));
  // The first check stores the record, the wait moves the clock by 30 s, and the second check
  // finds the window just complete and leads to the clean-up.
  rig.round();
  EXPECT_EQ(rig.log.messages(), std::vector<std::string>{"pending(Periodic): residue suspected, awaiting 30s confirmation"});
  EXPECT_EQ(rig.waits, std::vector<std::chrono::steady_clock::duration>{30s});
  EXPECT_EQ(rig.cleared, (std::vector<Cleared>{{std::string(kSid), 4242, seen, "after-confirmation"}}));
  EXPECT_FALSE(rig.watchdog.pending().current());
}

TEST(WatchdogCheck, ALiveGuiRenewsItsObservationAndAMarkerThatSaysNothingLeavesItAsItWas) {
  Rig rig;
  rig.observe_now();
  const auto earlier = rig.watchdog.observations().lookup(kSid);
  rig.lock = LockState::held;
  rig.clock.advance(10s);
  rig.marker_readable = false;
  EXPECT_EQ(rig.check(), CheckVerdict(Bail{"gui-alive"}));
  // The whole observation is compared, its time included: a marker that says nothing neither drops
  // nor refreshes it.
  EXPECT_EQ(rig.watchdog.observations().lookup(kSid), earlier);

  rig.marker_readable = true;
  EXPECT_EQ(rig.check(), CheckVerdict(Bail{"gui-alive"}));
  EXPECT_EQ(rig.watchdog.observations().lookup(kSid), rig.observation(rig.clock.monotonic_now()));
  EXPECT_EQ(rig.marker_reads, 2);
}

TEST(WatchdogRound, AConfirmationCheckThatBailsEndsTheRoundWithNothingMoreLogged) {
  Rig rig;
  rig.observe_now();
  rig.during_wait = [&] { rig.lock = LockState::held; };
  rig.round();
  EXPECT_EQ(rig.log.messages(), std::vector<std::string>{"pending(Periodic): residue suspected, awaiting 30s confirmation"});
  EXPECT_TRUE(rig.cleared.empty());
  // The first check finds the lock free and reads no marker. The single read comes from the
  // confirming check, which treats a GUI that has come back like any live one.
  EXPECT_EQ(rig.marker_reads, 1);
}

TEST(WatchdogRound, AFailedCleanUpLeavesAnotherUsersPendingRecordAndASuccessfulOneClearsIt) {
  for (const bool succeeds : {false, true}) {
    Rig rig;
    rig.clear_succeeds = succeeds;
    const auto seen = rig.clock.monotonic_now();
    // An hour is far too old for a periodic check, but a shutdown check accepts an observation of
    // any age.
    rig.watchdog.observations().record(kSid, rig.observation(seen - 1h));
    rig.watchdog.pending().confirm_or_record(kOtherSid, "127.0.0.1:1", seen, kConfirmationWindow);
    rig.round(PassKind::shutdown);
    EXPECT_EQ(rig.cleared, (std::vector<Cleared>{{std::string(kSid), 4242, seen - 1h, "direct"}}));
    // A successful clean-up drops the pending record even though it belongs to the other user; a
    // failed one leaves it in place.
    EXPECT_EQ(rig.watchdog.pending().current().has_value(), !succeeds) << succeeds;
    // A failed clean-up keeps what a later round needs to try again.
    EXPECT_EQ(rig.watchdog.observations().lookup(kSid).has_value(), !succeeds) << succeeds;
    EXPECT_TRUE(rig.log.messages().empty());
  }
}

TEST(WatchdogRound, APendingRecordLeftByABailedConfirmationIsConfirmedDirectlyNextRound) {
  Rig rig;
  rig.observe_now();
  // A failed lock probe forgets nothing, so the record from the first check outlives this round.
  rig.during_wait = [&] { rig.lock = LockState::probe_failed; };
  rig.round();
  rig.during_wait = nullptr;
  rig.lock = LockState::free;
  rig.clock.advance(30s);
  rig.round();
  ASSERT_EQ(rig.cleared.size(), 1u);
  // The record is 60 s old by the second round, so its first check confirms without a wait. The
  // label tells this apart from "after-confirmation".
  EXPECT_EQ(rig.cleared[0].label, "direct");
}

TEST(WatchdogShutdown, CleansAtOnceForAnObservationOfAnyAgeWithoutProbingLockOrPort) {
  Rig rig;
  const auto seen = rig.clock.monotonic_now();
  rig.watchdog.observations().record(kSid, rig.observation(seen));
  rig.clock.advance(24h);
  // A failed probe would make a periodic check bail. Here it must not matter, because the lock is
  // not asked about.
  rig.lock = LockState::probe_failed;
  EXPECT_EQ(rig.check(PassKind::shutdown), CheckVerdict(Clean{4242, std::string(kSid), seen}));
  EXPECT_EQ(rig.lock_probes, 0);
  EXPECT_TRUE(rig.probed.empty());
}

TEST(WatchdogShutdown, ThePassRenewsTheObservationOfALiveGuiThenCleansDirect) {
  Rig rig;
  rig.lock = LockState::held;
  // No observation is recorded beforehand: the pass finds the lock held, reads the marker and
  // cleans from what it says. The one lock probe is the pass's own, since a shutdown check makes
  // none.
  rig.run(rig.watchdog.shutdown_pass());
  EXPECT_EQ(rig.lock_probes, 1);
  EXPECT_EQ(rig.marker_reads, 1);
  EXPECT_EQ(rig.cleared, (std::vector<Cleared>{{std::string(kSid), 4242, rig.clock.monotonic_now(), "direct"}}));
  EXPECT_TRUE(rig.waits.empty());
}

TEST(WatchdogShutdown, WithoutAnObservationTheBailIsLoggedAndNothingIsForgotten) {
  Rig rig;
  rig.lock = LockState::free;
  rig.watchdog.pending().confirm_or_record(kSid, kProxy, rig.clock.monotonic_now(), kConfirmationWindow);
  rig.run(rig.watchdog.shutdown_pass());
  EXPECT_EQ(rig.marker_reads, 0);
  // The word lacks the "-or-stale" of a periodic check, because age plays no part at shutdown. A
  // periodic check in this state would also drop the pending record, which is kept here.
  EXPECT_EQ(rig.log.messages(), std::vector<std::string>{"bail(Shutdown): no-prior-observation"});
  EXPECT_TRUE(rig.watchdog.pending().current());
  EXPECT_TRUE(rig.cleared.empty());
}

TEST(WatchdogShutdown, IsAbandonedWhenItsDeadlinePassesAtAWaitingPoint) {
  // The pass runs on a runtime of its own; the caller gets its thread back at the deadline and
  // the rest of the pass never runs.
  Rig rig;
  // With this observation in place the pass would clean if it were reached, so an empty `cleared`
  // shows that it never ran.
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
  // A held lock makes each round bail at its first check, so the recorded waits are the loop's
  // own, with no confirmation wait among them.
  rig.lock = LockState::held;
  rig.waits_allowed = 3;
  EXPECT_THROW(rig.run(rig.watchdog.watchdog_loop()), std::runtime_error);
  EXPECT_EQ(rig.waits, (std::vector<std::chrono::steady_clock::duration>{60s, 30s, 30s}));
  EXPECT_EQ(rig.log.messages(), (std::vector<std::string>{"bail(Startup): gui-alive", "bail(Periodic): gui-alive",
                                                  "bail(Periodic): gui-alive"}));
}

TEST(WatchdogLoop, KeepsThePeriodsItWasMadeWithAndSaysItsConfirmationWindow) {
  struct Case {
    Periods periods;
    std::vector<std::chrono::steady_clock::duration> waits;
    std::string pending;
  };
  const Case cases[] = {
      {kPeriods, {60s, 30s, 30s}, "pending(Startup): residue suspected, awaiting 30s confirmation"},
      {Periods{3s, 2s, 2s}, {3s, 2s, 2s}, "pending(Startup): residue suspected, awaiting 2s confirmation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pending);
    Rig rig(c.periods);
    rig.observe_now();
    // The first round's check is pending, its confirmation finds the GUI alive again.
    rig.during_wait = [&] {
      // The first wait is the one before the startup round and the second is that round's
      // confirmation wait. Changing the lock at the second lets the first check be pending and
      // makes the confirming one bail unlogged.
      if (rig.waits.size() == 2) rig.lock = LockState::held;
    };
    rig.waits_allowed = 3;
    EXPECT_THROW(rig.run(rig.watchdog.watchdog_loop()), std::runtime_error);
    EXPECT_EQ(rig.waits, c.waits);
    EXPECT_EQ(rig.log.messages(), (std::vector<std::string>{c.pending, "bail(Periodic): gui-alive"}));
    EXPECT_TRUE(rig.cleared.empty());
  }
}

TEST(WatchdogLoop, ARoundThatFailsDoesNotEndTheLoop) {
  Rig rig;
  rig.lock = LockState::held;
  // The startup round fails at its user lookup and logs nothing. The loop still waits its usual 30
  // s, and the next round counts as periodic.
  rig.sid_lookup_throws = true;
  rig.waits_allowed = 2;
  // The loop survives a failure inside a round, but not one from its own wait between rounds,
  // which is how the rig stops it.
  EXPECT_THROW(rig.run(rig.watchdog.watchdog_loop()), std::runtime_error);
  EXPECT_EQ(rig.waits, (std::vector<std::chrono::steady_clock::duration>{60s, 30s}));
  EXPECT_EQ(rig.log.messages(), std::vector<std::string>{"bail(Periodic): gui-alive"});
}

}  // namespace
}  // namespace velaxis::watchdog
