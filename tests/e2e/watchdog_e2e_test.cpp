// The watchdog of the real service under Wine's SCM, with the build's periods: the GUI holds its
// lock and has written its marker, the user's proxy points at the GUI's core port; the GUI dies
// and nothing listens there. The service confirms the residue and switches the proxy off.
//
// The pre-shutdown control cannot be sent through Wine's SCM; the unit tests drive that pass.

#include <winsock2.h>
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/service_harness.h"

namespace {

using namespace velaxis::e2e;
using namespace std::chrono_literals;

const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

constexpr char kSettingsTail[] = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string own_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  alignas(TOKEN_USER) unsigned char buffer[512];
  DWORD got = 0;
  std::string text;
  if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &got)) {
    char* converted = nullptr;
    if (::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &converted)) {
      text = converted;
      ::LocalFree(converted);
    }
  }
  ::CloseHandle(token);
  return text;
}

// A loopback port that was free a moment ago: nothing answers there afterwards.
std::uint16_t silent_port() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::closesocket(s);
  return ::ntohs(address.sin_port);
}

std::string utc_now_text() {
  SYSTEMTIME now;
  ::GetSystemTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  return text;
}

bool wait_for_line(const LogTail& log, const std::string& needle, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (log.added().find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(250ms);
  }
  return true;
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

TEST_F(ServiceE2E, ADeadGuisLoopbackProxyIsSwitchedOffAfterConfirmation) {
  const std::string sid = own_sid();
  ASSERT_FALSE(sid.empty());
  const std::string product = service_program_data() + "\\Velaxis";
  const std::string user_dir = product + "\\sessions\\" + sid;
  for (const std::string& dir : {product, product + "\\sessions", user_dir}) ::CreateDirectoryA(dir.c_str(), nullptr);
  const std::string lock_path = user_dir + "\\app_alive.lock";
  const std::string marker_path = product + "\\proxy_owner.json";

  // The GUI: its lock held without sharing, its marker naming its core's port.
  HANDLE lock = ::CreateFileA(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  const std::uint16_t port = silent_port();
  const std::string proxy = "127.0.0.1:" + std::to_string(port);
  {
    std::ofstream marker(marker_path, std::ios::binary | std::ios::trunc);
    marker << R"({"schema_version":2,"set_at":")" << utc_now_text() << R"(","pid":)" << ::GetCurrentProcessId()
           << R"(,"host":"127.0.0.1","proxy_server":")" << proxy << R"(","port":)" << port << "}";
  }
  Settings settings(sid);
  ASSERT_TRUE(settings.ok());
  settings.set_dword("ProxyEnable", 1);
  settings.set_text("ProxyServer", proxy);
  settings.remove("AutoConfigURL");

  LogTail log;
  ASSERT_EQ(start_and_settle().current_state, kRunning);

  // The first round, 60 s in, sees the GUI alive and records what its marker says.
  EXPECT_TRUE(wait_for_line(log, "[watchdog] bail(Startup): gui-alive", 90s)) << log.added();
  EXPECT_NE(log.added().find("[watchdog] observed alive: sid=" + sid + " pid=" + std::to_string(::GetCurrentProcessId()) +
                             " proxy=" + proxy),
            std::string::npos)
      << log.added();

  // The GUI and its core die.
  ::CloseHandle(lock);
  EXPECT_TRUE(wait_for_line(log, "[watchdog] pending(Periodic): residue suspected, awaiting 30s confirmation", 60s))
      << log.added();
  EXPECT_TRUE(wait_for_line(log, "[watchdog] cleaned ProxyEnable=0 (after-confirmation): ", 60s)) << log.added();

  EXPECT_EQ(settings.dword("ProxyEnable"), 0u);
  EXPECT_EQ(settings.text("ProxyServer"), proxy);
  EXPECT_EQ(::GetFileAttributesA(marker_path.c_str()), INVALID_FILE_ATTRIBUTES);
  ::DeleteFileA(lock_path.c_str());
}

}  // namespace
