// What one watchdog round reads, with the OS faked: the lock probe, the marker read and its
// validation, the three registry values and their classification. The system calls' own cost is
// not in these figures; the round's budget in system work is one session query, one file
// probe, at most one marker read, three registry reads and at most one 100 ms connection.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_registry.h"
#include "watchdog/gui_files.h"
#include "watchdog/port_probe.h"
#include "watchdog/proxy_server.h"
#include "watchdog/proxy_settings.h"

namespace velaxis::watchdog {
namespace {

constexpr std::string_view kSid = "S-1-5-21-1-2-3-1001";

struct Setup {
  Setup() {
    const std::string dir = os::join_path("/pd", "Velaxis");
    files.add_file(os::join_path(os::join_path(os::join_path(dir, "sessions"), std::string(kSid)), "app_alive.lock"), "");
    files.add_file(os::join_path(dir, "proxy_owner.json"),
                   R"({"schema_version":2,"set_at":"2023-12-31T23:00:00.250Z","pid":4242,"host":"127.0.0.1",)"
                   R"("proxy_server":"http=127.0.0.1:7890;https=127.0.0.1:7890","port":7890})");
    const std::string key = internet_settings_key(kSid);
    registry.set(key, "ProxyEnable", fakes::dword_value(1));
    registry.set(key, "ProxyServer", fakes::text_value(os::kRegSz, u"http=127.0.0.1:7890;https=127.0.0.1:7890"));
  }
  fakes::FakeFiles files;
  fakes::FakeRegistry registry;
  fakes::FakeClock clock;
  log::NullSink unheard;
  GuiFiles gui{files, clock, std::string("/pd"), unheard};
};

void BM_LockProbe(benchmark::State& state) {
  Setup s;
  for (auto _ : state) benchmark::DoNotOptimize(s.gui.probe_gui_lock(kSid));
}
BENCHMARK(BM_LockProbe);

void BM_MarkerRead(benchmark::State& state) {
  Setup s;
  std::optional<Observation> seen;
  for (auto _ : state) benchmark::DoNotOptimize(seen = s.gui.read_owner_marker(kSid));
  if (!seen) state.SkipWithError("the marker was not observed");
}
BENCHMARK(BM_MarkerRead);

void BM_SettingsReadAndClassify(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    auto settings = read_proxy_settings(s.registry, kSid);
    benchmark::DoNotOptimize(classify_proxy_settings(*settings));
  }
}
BENCHMARK(BM_SettingsReadAndClassify);

// A refused loopback connection: the common case after the GUI's core died.
void BM_PortProbeRefused(benchmark::State& state) {
  runtime::BlockingPool pool;
  PortProber prober(pool, resolve_with_system);
  std::uint16_t port = 0;
  {
    boost::asio::io_context c;
    boost::asio::ip::tcp::acceptor a(c, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  for (auto _ : state) {
    boost::asio::io_context context;
    auto answer = boost::asio::co_spawn(context, prober.probe("127.0.0.1", port), boost::asio::use_future);
    context.run();
    benchmark::DoNotOptimize(answer.get());
  }
}
BENCHMARK(BM_PortProbeRefused)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velaxis::watchdog

BENCHMARK_MAIN();
