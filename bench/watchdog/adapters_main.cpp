// One watchdog round under Wine with the real adapters: the console session query, the lock
// probe on a real file, the marker read, the three registry values of the user and a 100 ms
// connection attempt to a refused loopback port. The marker is dated ahead, which the reader takes
// as fresh whatever the clock says. ProgramData points at a folder of its own, so a
// service running in the same prefix is not disturbed; the registry values it writes for the user
// are removed at the end. Prints the median and the 90th percentile of each kind of round.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "slot/core_slot.h"
#include "os/clock.h"
#include "os/console_session.h"
#include "os/files.h"
#include "os/processes.h"
#include "os/registry.h"
#include "os/threads.h"
#include "runtime/blocking_pool.h"
#include "watchdog/file_workers.h"
#include "watchdog/gui_file_access.h"
#include "watchdog/periods.h"
#include "watchdog/port_probe.h"
#include "watchdog/proxy_settings.h"
#include "watchdog/watchdog.h"

namespace {

namespace asio = boost::asio;
using namespace velaxis;

constexpr int kRounds = 200;
constexpr char kServer[] = "http=127.0.0.1:7890;https=127.0.0.1:7890";

struct Figures {
  double median_us;
  double p90_us;
};

Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 9 / 10]};
}

template <class Work>
Figures time_rounds(Work work) {
  std::vector<double> samples;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return figures(std::move(samples));
}

bool write_file(const std::string& path, const std::string& content) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != 0;
  ::CloseHandle(file);
  return ok && written == content.size();
}

std::uint16_t refused_port() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace

int main() {
  const auto sid = os::system_console_session().active_user_sid();
  if (!sid) {
    std::fprintf(stderr, "no console user\n");
    return 1;
  }

  char temp[MAX_PATH];
  ::GetTempPathA(MAX_PATH, temp);
  const std::string program_data = std::string(temp) + "velaxis-round-bench";
  const std::string product = program_data + "\\Velaxis";
  const std::string user = product + "\\sessions\\" + *sid;
  ::CreateDirectoryA(program_data.c_str(), nullptr);
  ::CreateDirectoryA(product.c_str(), nullptr);
  ::CreateDirectoryA((product + "\\sessions").c_str(), nullptr);
  ::CreateDirectoryA(user.c_str(), nullptr);
  const std::string lock = user + "\\app_alive.lock";
  const std::uint16_t port = refused_port();
  // The marker names the refused port, so the residue check's connection attempt is refused.
  const std::string marker = std::string(R"({"schema_version":2,"set_at":"2099-12-31T23:00:00.250Z","pid":4242,)") +
                             R"("host":"127.0.0.1","proxy_server":")" + kServer + R"(","port":)" +
                             std::to_string(port) + "}";
  if (!write_file(lock, "") || !write_file(product + "\\proxy_owner.json", marker)) {
    std::fprintf(stderr, "cannot write under %s\n", product.c_str());
    return 1;
  }

  const std::string key_path = watchdog::internet_settings_key(*sid);
  HKEY key = nullptr;
  if (::RegCreateKeyExA(HKEY_USERS, key_path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot open HKU\\%s\n", key_path.c_str());
    return 1;
  }
  const DWORD enable = 1;
  ::RegSetValueExA(key, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
  ::RegSetValueExA(key, "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(kServer), sizeof kServer);

  runtime::BlockingPool pool;
  watchdog::PortProber prober(pool, watchdog::resolve_with_system);
  slot::CoreSlot core_slot{os::system_processes(), os::system_clock()};
  log::NullSink unheard;
  watchdog::GuiFiles gui{os::system_files(), os::system_clock(), program_data, unheard};
  // The bounded accesses the service makes: a thread per access.
  watchdog::FileWorkers workers{os::system_threads(), watchdog::kFileAccessBound, watchdog::kMaxFileAccesses};
  watchdog::GuiFileAccess gui_access{gui, workers};
  // The service's readers over the real adapters; the clean-up and the waits do nothing.
  struct Readers : watchdog::Surroundings {
    Readers(watchdog::GuiFileAccess& gui, watchdog::PortProber& prober) : gui(gui), prober(prober) {}
    std::optional<std::string> console_user_sid() override {
      ++sessions;
      return os::system_console_session().active_user_sid();
    }
    asio::awaitable<watchdog::LockState> probe_gui_lock(std::string_view s) override { return gui.probe_gui_lock(s); }
    asio::awaitable<std::optional<watchdog::Observation>> read_owner_marker(std::string_view s) override {
      return gui.read_owner_marker(s);
    }
    os::Result<watchdog::ProxySettings> read_proxy_settings(std::string_view s) override {
      return watchdog::read_proxy_settings(os::system_registry(), s);
    }
    asio::awaitable<watchdog::PortAnswer> probe_port(std::string host, std::uint16_t p) override {
      co_return co_await prober.probe(std::move(host), p);
    }
    bool clear_proxy(const watchdog::Clean&, std::string_view) override { return true; }
    asio::awaitable<void> wait(std::chrono::steady_clock::duration) override { co_return; }

    watchdog::GuiFileAccess& gui;
    watchdog::PortProber& prober;
    int sessions = 0;
  } readers{gui_access, prober};
  watchdog::Watchdog dog{readers, core_slot, os::system_clock(), unheard};
  const auto check = [&] {
    asio::io_context context;
    auto verdict = asio::co_spawn(context, dog.check_proxy_residue(watchdog::PassKind::periodic), asio::use_future);
    context.run();
    return verdict.get();
  };

  int status = 0;
  // The GUI's lock: open without sharing, as the GUI holds it.
  HANDLE held = ::CreateFileA(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const Figures alive = time_rounds([&] {
    const auto verdict = check();
    const auto* bail = std::get_if<watchdog::Bail>(&verdict);
    if (bail == nullptr || bail->reason != "gui-alive") status = 1;
  });
  ::CloseHandle(held);
  const Figures residue = time_rounds([&] {
    const auto verdict = check();
    if (std::holds_alternative<watchdog::Bail>(verdict)) status = 1;
  });
  if (status != 0) std::fprintf(stderr, "a round did not take the path it was meant to\n");

  ::RegDeleteValueA(key, "ProxyEnable");
  ::RegDeleteValueA(key, "ProxyServer");
  ::RegCloseKey(key);
  std::printf("console user %s; rounds: %d of each, %d session queries\n", sid->c_str(), kRounds, readers.sessions);
  std::printf("gui alive (session, lock probe, marker read):          median %8.1f us  p90 %8.1f us\n",
              alive.median_us, alive.p90_us);
  std::printf("residue (session, lock probe, 3 registry, refused port): median %8.1f us  p90 %8.1f us\n",
              residue.median_us, residue.p90_us);
  return status;
}
