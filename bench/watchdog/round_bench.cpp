// One watchdog round with the OS faked, wired as the composition root wires it: the real readers
// (lock probe, marker, registry values) over fake files and a fake registry, and an instant fake
// port answer. Two rounds matter: the idle one with the GUI alive (every 30 s for as long as a GUI
// lives) and the full check after the GUI died with its proxy still set. The system calls' own cost
// is not in these figures; the adapters' share comes from the Wine run of watchdog-round-bench.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_registry.h"
#include "watchdog/proxy_settings.h"
#include "watchdog/watchdog.h"

namespace velaxis::watchdog {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kSid = "S-1-5-21-1-2-3-1001";
constexpr std::u16string_view kServer = u"http=127.0.0.1:7890;https=127.0.0.1:7890";

// Counts the system work of a round so that the figures come with the budget they were run at.
struct Calls {
  int sessions = 0;
  int lock_probes = 0;
  int marker_reads = 0;
  int settings_reads = 0;
  int port_probes = 0;
};

struct Rig {
  Rig() {
    processes.set_clock(&clock);
    const std::string dir = os::join_path("/pd", "Velaxis");
    lock_path = os::join_path(os::join_path(os::join_path(dir, "sessions"), std::string(kSid)), "app_alive.lock");
    files.add_file(lock_path, "");
    files.add_file(os::join_path(dir, "proxy_owner.json"),
                   R"({"schema_version":2,"set_at":"2023-12-31T23:00:00.250Z","pid":4242,"host":"127.0.0.1",)"
                   R"("proxy_server":"http=127.0.0.1:7890;https=127.0.0.1:7890","port":7890})");
    const std::string key = internet_settings_key(kSid);
    registry.set(key, "ProxyEnable", fakes::dword_value(1));
    registry.set(key, "ProxyServer", fakes::text_value(os::kRegSz, kServer));
  }

  void round(PassKind kind) {
    asio::io_context context;
    auto done = asio::co_spawn(context, watchdog.run_round(kind), asio::use_future);
    context.run();
    done.get();
  }
  CheckVerdict check(PassKind kind) {
    asio::io_context context;
    auto verdict = asio::co_spawn(context, watchdog.check_proxy_residue(kind), asio::use_future);
    context.run();
    return verdict.get();
  }

  fakes::FakeFiles files;
  fakes::FakeRegistry registry;
  fakes::FakeClock clock;
  fakes::FakeProcesses processes;
  slot::CoreSlot core_slot{processes, clock};
  std::string lock_path;
  Calls calls;
  log::NullSink unheard;
  GuiFiles gui{files, clock, std::string("/pd"), unheard};

  // The real readers, each counted; the port is silent at once, the clean-up and waits do nothing.
  struct Readers : Surroundings {
    explicit Readers(Rig& rig) : rig(rig) {}
    std::optional<std::string> console_user_sid() override {
      ++rig.calls.sessions;
      return std::string(kSid);
    }
    asio::awaitable<LockState> probe_gui_lock(std::string_view sid) override {
      ++rig.calls.lock_probes;
      co_return rig.gui.probe_gui_lock(sid);
    }
    asio::awaitable<std::optional<Observation>> read_owner_marker(std::string_view sid) override {
      ++rig.calls.marker_reads;
      co_return rig.gui.read_owner_marker(sid);
    }
    os::Result<ProxySettings> read_proxy_settings(std::string_view sid) override {
      ++rig.calls.settings_reads;
      return watchdog::read_proxy_settings(rig.registry, sid);
    }
    asio::awaitable<PortAnswer> probe_port(std::string, std::uint16_t) override {
      ++rig.calls.port_probes;
      co_return PortAnswer::silent;
    }
    bool clear_proxy(const Clean&, std::string_view) override { return true; }
    asio::awaitable<void> wait(std::chrono::steady_clock::duration) override { co_return; }
    Rig& rig;
  } readers{*this};
  Watchdog watchdog{readers, core_slot, clock, unheard};
};

void report(benchmark::State& state, const Calls& calls) {
  const auto per_round = [&](int n) {
    return benchmark::Counter(static_cast<double>(n) / static_cast<double>(state.iterations()));
  };
  state.counters["sessions"] = per_round(calls.sessions);
  state.counters["lock"] = per_round(calls.lock_probes);
  state.counters["marker"] = per_round(calls.marker_reads);
  state.counters["settings"] = per_round(calls.settings_reads);
  state.counters["port"] = per_round(calls.port_probes);
}

// The idle round: the GUI holds its lock, the round refreshes the Observation from the marker.
void BM_RoundGuiAlive(benchmark::State& state) {
  Rig rig;
  auto held = rig.files.hold(rig.lock_path, os::Share::none);
  for (auto _ : state) rig.round(PassKind::periodic);
  if (!rig.watchdog.observations().lookup(kSid)) state.SkipWithError("the round did not see the GUI alive");
  report(state, rig.calls);
}
BENCHMARK(BM_RoundGuiAlive)->Unit(benchmark::kMicrosecond);

// The full check after the GUI died with its proxy set: lock free, fresh Observation, the three
// registry values, the port probe, and the pending residue recorded or confirmed.
void BM_CheckResidue(benchmark::State& state) {
  Rig rig;
  {
    auto held = rig.files.hold(rig.lock_path, os::Share::none);
    rig.round(PassKind::periodic);
  }
  rig.calls = {};
  for (auto _ : state) {
    const CheckVerdict verdict = rig.check(PassKind::periodic);
    if (std::holds_alternative<Bail>(verdict)) {
      state.SkipWithError(("the check bailed: " + std::get<Bail>(verdict).reason).c_str());
      break;
    }
  }
  report(state, rig.calls);
}
BENCHMARK(BM_CheckResidue)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velaxis::watchdog

BENCHMARK_MAIN();
