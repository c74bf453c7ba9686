// The watchdog of the real service under Wine's SCM: a GUI simulator holds its lock and has
// written its marker, the user's proxy points at the port a test core listens on. While the GUI
// lives nothing is touched. Then the core is killed and the GUI exits, nothing listens there any
// more, and the service confirms the residue and switches the proxy off.
//
// That scenario runs on the build's own periods (60 s, then 30 s and 30 s). The others run on the
// test flavour's velaxis-helper-quick-watchdog.exe, the same service whose watchdog keeps a
// shortened pace, so that the suite waits the real periods out once.
//
// The pre-shutdown control cannot be sent through Wine's SCM; the unit tests drive that pass.

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/service_harness.h"
#include "support/scratch_dir.h"
#include "support/started_core.h"
#include "support/win32/current_user_sid.h"
#include "support/win32/gui_stand_in.h"
#include "support/wine_path.h"

namespace {

using namespace velaxis::e2e;
using namespace std::chrono_literals;

const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

constexpr char kSettingsTail[] = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string gui_sim_exe() { return velaxis::test::wine_path(VELAXIS_GUI_SIM_EXE); }

bool connects(std::uint16_t port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::closesocket(s);
  return connected;
}

// The port the core wrote to `path` once it listens.
std::optional<std::uint16_t> wait_for_port_file(const std::string& path, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const std::string text = read_file(path);
    if (!text.empty() && text.back() == '\n') {
      const unsigned long port = std::stoul(text);
      if (port > 0 && port <= 0xFFFF) return static_cast<std::uint16_t>(port);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

// Ends the process with id `pid`, as a crash would, and waits until it has ended.
bool kill_by_pid(std::uint32_t pid) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  const bool ended = ::TerminateProcess(process, 1) && ::WaitForSingleObject(process, 20000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

bool refused_within(std::uint16_t port, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (connects(port)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool wait_for_line(const LogTail& log, const std::string& needle, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (log.added().find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(250ms);
  }
  return true;
}

bool gone_within(const std::string& path, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

bool wait_for_lines(const LogTail& log, const std::string& needle, std::size_t count, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (count_of(log.added(), needle) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(250ms);
  }
  return true;
}

// A loopback port nothing listens on: bound by this process for a moment, then let go.
std::optional<std::uint16_t> unused_port() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  std::optional<std::uint16_t> port;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ::ntohs(address.sin_port);
  }
  ::closesocket(s);
  return port;
}

class Settings {
 public:
  explicit Settings(const std::string& sid) {
    const std::string path = sid + kSettingsTail;
    ::RegCreateKeyExA(HKEY_USERS, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
  }
  ~Settings() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  bool ok() const { return key_ != nullptr; }
  void set_dword(const char* name, DWORD value) {
    ::RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  void set_text(const char* name, const std::string& value) {
    ::RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>(value.size() + 1));
  }
  void remove(const char* name) { ::RegDeleteValueA(key_, name); }
  DWORD dword(const char* name) const {
    DWORD value = 0xFFFFFFFF, size = sizeof value;
    ::RegQueryValueExA(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    return value;
  }
  std::string text(const char* name) const {
    char value[512] = {};
    DWORD size = sizeof value - 1;
    if (::RegQueryValueExA(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS) return {};
    return value;
  }

 private:
  HKEY key_ = nullptr;
};

// What each scenario starts from: the GUI's core listening on a port of its own; the GUI holding
// its lock without sharing, with its marker naming `marker_port` (the core's own port unless
// given) in the folder the service reads; the user's proxy on, pointing at the core. Call set_up
// under ASSERT_NO_FATAL_FAILURE. The GUI's files go when the scene does.
class Scene {
 public:
  void set_up(std::optional<std::uint16_t> marker_port = std::nullopt) {
    sid = velaxis::test::current_user_sid();
    ASSERT_FALSE(sid.empty());
    const std::string product = service_program_data() + "\\Velaxis";
    lock_path = product + "\\sessions\\" + sid + "\\app_alive.lock";
    marker_path = product + "\\proxy_owner.json";

    const std::string port_file = scratch.path("core.port");
    core.emplace(velaxis::test::start_core("listen:0;port-file:" + port_file + ";run"));
    ASSERT_TRUE(core->process.valid());
    const auto pid = velaxis::os::system_processes().process_id(core->process);
    ASSERT_TRUE(pid);
    core_pid = *pid;
    const auto listening = wait_for_port_file(port_file, 20s);
    ASSERT_TRUE(listening);
    port = *listening;
    ASSERT_TRUE(connects(port));
    proxy = "127.0.0.1:" + std::to_string(port);

    const std::uint16_t declared = marker_port.value_or(port);
    const std::vector<std::string> commands{"hold-lock " + sid,
                                            "write-marker " + proxy + " " + std::to_string(declared)};
    gui.emplace(gui_sim_exe(), commands, service_program_data());
    ASSERT_TRUE(gui->started());
    ASSERT_EQ(gui->replies(), (std::vector<std::string>{"ok", "ok"}));
    settings.emplace(sid);
    ASSERT_TRUE(settings->ok());
    settings->set_dword("ProxyEnable", 1);
    settings->set_text("ProxyServer", proxy);
    settings->remove("AutoConfigURL");
  }

  ~Scene() {
    gui.reset();  // its lock goes with it
    if (!marker_path.empty()) ::DeleteFileA(marker_path.c_str());
    if (!lock_path.empty()) ::DeleteFileA(lock_path.c_str());
  }

  velaxis::test::ScratchDir scratch;  // where the core writes its port
  std::string sid, lock_path, marker_path, proxy;
  std::optional<velaxis::test::StartedCore> core;
  std::uint32_t core_pid = 0;
  std::uint16_t port = 0;
  std::optional<velaxis::test::GuiStandIn> gui;
  std::optional<Settings> settings;
};

// The service whose watchdog runs on the test flavour's shortened periods.
class QuickWatchdogE2E : public ServiceE2E {
 protected:
  void SetUp() override {
#ifdef VELAXIS_QUICK_WATCHDOG_HELPER_EXE
    service_exe_ = velaxis::test::wine_path(VELAXIS_QUICK_WATCHDOG_HELPER_EXE);
    ServiceE2E::SetUp();
#else
    GTEST_SKIP() << "only the test flavour builds the service on shortened periods";
#endif
  }
};

TEST_F(ServiceE2E, ADeadGuisLoopbackProxyIsSwitchedOffAfterConfirmation) {
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(scene.set_up());

  LogTail log;
  ASSERT_EQ(start_and_settle().current_state, kRunning);

  // The first round, 60 s in, sees the GUI alive, records what its marker says and touches nothing.
  ASSERT_TRUE(wait_for_line(log, "[watchdog] bail(Startup): gui-alive", 90s)) << log.added();
  const std::string observed = "[watchdog] observed alive: sid=" + scene.sid +
                               " pid=" + std::to_string(scene.gui->pid()) + " proxy=" + scene.proxy;
  EXPECT_NE(log.added().find(observed), std::string::npos) << log.added();
  EXPECT_EQ(scene.settings->dword("ProxyEnable"), 1u);
  EXPECT_NE(::GetFileAttributesA(scene.marker_path.c_str()), INVALID_FILE_ATTRIBUTES);

  // The core and the GUI die before the next round.
  ASSERT_TRUE(kill_by_pid(scene.core_pid));
  ASSERT_TRUE(refused_within(scene.port, 10s));
  ASSERT_TRUE(scene.gui->quit(20s));
  EXPECT_TRUE(wait_for_line(log, "[watchdog] pending(Periodic): residue suspected, awaiting 30s confirmation", 60s))
      << log.added();
  EXPECT_TRUE(wait_for_line(log, "[watchdog] cleaned ProxyEnable=0 (after-confirmation): ", 60s)) << log.added();

  EXPECT_EQ(scene.settings->dword("ProxyEnable"), 0u);
  EXPECT_EQ(scene.settings->text("ProxyServer"), scene.proxy);
  // The deletion runs on a thread of its own that nobody waits for.
  EXPECT_TRUE(gone_within(scene.marker_path, 10s));
}

// A GUI that exits cleanly puts the user's settings back and deletes its marker before its lock
// goes: even a loopback proxy left on (the user's own, to a port nobody serves) is never switched
// off, because it is not the proxy the GUI declared.
TEST_F(QuickWatchdogE2E, ACleanExitIsNotMistakenForACrash) {
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(scene.set_up());

  LogTail log;
  ASSERT_EQ(start_and_settle().current_state, kRunning);
  ASSERT_TRUE(wait_for_line(log, "[watchdog] bail(Startup): gui-alive", 60s)) << log.added();

  // The clean exit, in the GUI's order: the user's own proxy back (a loopback one nobody serves),
  // the marker deleted, the core stopped, then the lock lets go with the process.
  const std::string users_own = "127.0.0.1:9";
  scene.settings->set_text("ProxyServer", users_own);
  ASSERT_TRUE(scene.gui->say("delete-marker"));
  ASSERT_TRUE(gone_within(scene.marker_path, 10s));
  ASSERT_TRUE(kill_by_pid(scene.core_pid));
  ASSERT_TRUE(scene.gui->quit(20s));

  EXPECT_TRUE(wait_for_line(log, "[watchdog] bail(Periodic): registry-changed-since-observation", 60s)) << log.added();
  EXPECT_TRUE(wait_for_line(log, "[watchdog] bail(Periodic): no-prior-observation-or-stale", 60s)) << log.added();
  EXPECT_EQ(log.added().find("pending("), std::string::npos) << log.added();
  EXPECT_EQ(log.added().find("cleaned"), std::string::npos) << log.added();
  EXPECT_EQ(scene.settings->dword("ProxyEnable"), 1u);
  EXPECT_EQ(scene.settings->text("ProxyServer"), users_own);
}

// Anyone may write the marker. One that names a silent port while the proxy's own port still
// answers must never switch that proxy off, however many rounds pass.
TEST_F(QuickWatchdogE2E, AMarkerNamingAnotherPortNeverSwitchesOffAProxyThatAnswers) {
  const auto silent = unused_port();
  ASSERT_TRUE(silent);
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(scene.set_up(*silent));
  ASSERT_NE(*silent, scene.port);

  LogTail log;
  ASSERT_EQ(start_and_settle().current_state, kRunning);
  ASSERT_TRUE(wait_for_line(log, "[watchdog] bail(Startup): gui-alive", 60s)) << log.added();

  // The GUI stand-in dies; the proxy's port still answers, the marker's never did.
  ASSERT_TRUE(scene.gui->quit(20s));
  const std::string why = "[watchdog] bail(Periodic): marker-port-not-in-ProxyServer";
  EXPECT_TRUE(wait_for_lines(log, why, 3, 60s)) << log.added();
  EXPECT_TRUE(connects(scene.port));
  EXPECT_EQ(scene.settings->dword("ProxyEnable"), 1u);
  EXPECT_EQ(log.added().find("[watchdog] cleaned"), std::string::npos) << log.added();
  EXPECT_EQ(log.added().find("[watchdog] pending("), std::string::npos) << log.added();

  EXPECT_TRUE(kill_by_pid(scene.core_pid));
  scene.settings->set_dword("ProxyEnable", 0);
}

}  // namespace
