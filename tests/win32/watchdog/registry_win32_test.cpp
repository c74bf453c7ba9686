// The registry adapter and the proxy settings reader against Wine's registry, with values of
// every type written through RegSetValueExW (wine reg would store REG_DWORD_BIG_ENDIAN
// little-endian, as reg.exe does).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_threads.h"
#include "fakes/recording_sink.h"
#include "os/console_session.h"
#include "os/files.h"
#include "os/internet_settings_notice.h"
#include "os/processes.h"
#include "os/registry.h"
#include "support/win32/current_user_sid.h"
#include "watchdog/proxy_cleanup.h"
#include "watchdog/proxy_server.h"
#include "watchdog/proxy_settings.h"
#include "watchdog/proxy_watchdog.h"
#include "service/shutdown_pass.h"

namespace velaxis {
namespace {

// Unwrapped without a check, so text that does not convert ends the test that passed it.
std::wstring wide(const std::string& s) { return os::utf8_to_wide(s).value(); }

// A key of this user's hive, created for the test and deleted with its values afterwards.
class ScratchKey {
 public:
  // gtest's fatal assertions return from the function and so cannot stand in a constructor. A
  // failed creation leaves key_ null, and the first set() then reports it.
  explicit ScratchKey(std::string subkey) : subkey_(std::move(subkey)) {
    ::RegCreateKeyExW(HKEY_USERS, wide(subkey_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
  }
  // The handle is closed first, so that this object does not hold the key open while its tree is
  // deleted. This runs after a failed assertion too, because ASSERT_* returns from the test body.
  ~ScratchKey() {
    if (key_) ::RegCloseKey(key_);
    ::RegDeleteTreeW(HKEY_USERS, wide(subkey_).c_str());
  }
  void set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(::RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  // The byte size covers exactly the view, two bytes per character, and adds no terminator. A
  // caller that wants a stored NUL puts it into the view.
  void set_text(const wchar_t* name, DWORD type, std::wstring_view text) {
    set(name, type, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
  }
  const std::string& subkey() const { return subkey_; }
  HKEY get() const { return key_; }

 private:
  std::string subkey_;
  HKEY key_ = nullptr;
};

// gtest builds a new fixture for each test, so each has its own ScratchKey. sid must stay declared
// before scratch, whose path is built from it; the process id keeps two runs at the same time
// apart.
class Win32Registry : public ::testing::Test {
 protected:
  const std::string sid = test::current_user_sid();
  ScratchKey scratch{sid + "\\Software\\Velaxis-test-" + std::to_string(::GetCurrentProcessId())};
  os::Registry& registry = os::system_registry();
};

TEST_F(Win32Registry, ValuesComeBackWithTheirTypeAndBytes) {
  const DWORD one = 1;
  // Stored byte for byte as given: the registry converts no byte order, and the adapter must hand
  // back 0, 0, 0, 1 with the big-endian type.
  const unsigned char big_endian_one[4] = {0, 0, 0, 1};
  const unsigned long long qword = 0x0102030405060708ULL;
  const unsigned char binary[3] = {1, 2, 3};
  scratch.set(L"dword", REG_DWORD, &one, 4);
  scratch.set(L"big", REG_DWORD_BIG_ENDIAN, big_endian_one, 4);
  scratch.set(L"qword", REG_QWORD, &qword, 8);
  scratch.set(L"binary", REG_BINARY, binary, 3);
  // A value without bytes still exists: it must come back as type 0 with empty data, where a name
  // that was not written gives nullopt.
  scratch.set(L"empty", REG_NONE, nullptr, 0);
  // 13 characters and a NUL make 14, so 28 bytes are expected back. The explicit length is needed:
  // a view made from the bare literal would end before the NUL.
  scratch.set_text(L"sz", REG_SZ, std::wstring_view(L"127.0.0.1:789\0", 14));
  scratch.set_text(L"multi", REG_MULTI_SZ, std::wstring_view(L"a\0b\0\0", 5));

  auto key = registry.open_users_key(scratch.subkey(), os::RegistryAccess::query);
  ASSERT_TRUE(key.has_value()) << key.error().message;
  const auto bytes = [](const void* p, std::size_t n) {
    std::vector<std::byte> v(n);
    if (n) std::memcpy(v.data(), p, n);
    return v;
  };
  EXPECT_EQ((*key)->query("dword").value(), (os::RegistryValue{os::kRegDword, bytes(&one, 4)}));
  EXPECT_EQ((*key)->query("big").value(), (os::RegistryValue{os::kRegDwordBigEndian, bytes(big_endian_one, 4)}));
  EXPECT_EQ((*key)->query("qword").value(), (os::RegistryValue{os::kRegQword, bytes(&qword, 8)}));
  EXPECT_EQ((*key)->query("binary").value(), (os::RegistryValue{os::kRegBinary, bytes(binary, 3)}));
  EXPECT_EQ((*key)->query("empty").value(), (os::RegistryValue{0, {}}));
  EXPECT_EQ((*key)->query("sz").value(), (os::RegistryValue{os::kRegSz, bytes(L"127.0.0.1:789\0", 28)}));
  EXPECT_EQ((*key)->query("multi").value(), (os::RegistryValue{os::kRegMultiSz, bytes(L"a\0b\0\0", 10)}));
  // An absent value is a successful query that holds nothing; the outer value() would fail if the
  // adapter reported it as an error.
  EXPECT_EQ((*key)->query("missing").value(), std::nullopt);
}

TEST_F(Win32Registry, AValueLargerThanTheFirstBufferIsReadWhole) {
  std::wstring text(5000, L'x');  // 10000 bytes
  text[4999] = L'y';
  scratch.set_text(L"large", REG_SZ, text);
  auto key = registry.open_users_key(scratch.subkey(), os::RegistryAccess::query);
  ASSERT_TRUE(key.has_value());
  auto value = (*key)->query("large");
  ASSERT_TRUE(value.has_value() && value->has_value());
  // The system adds the terminating NUL that the writer left out when one follows in memory.
  EXPECT_GE((*value)->data.size(), 10000u);
  EXPECT_EQ(watchdog::value_text(*value), std::string(4999, 'x') + "y");
}

TEST_F(Win32Registry, OpeningAndWritingFollowTheAccessAsked) {
  EXPECT_EQ(registry.open_users_key(sid + "\\Software\\Velaxis-no-such-key", os::RegistryAccess::query).error().code, 2u);
  // 2 is ERROR_FILE_NOT_FOUND. A SID without a hive gives it under set access too: opening for
  // writing does not create a missing key.
  EXPECT_EQ(registry.open_users_key("S-1-5-21-9-9-9-9\\Software", os::RegistryAccess::set).error().code, 2u);

  auto writer = registry.open_users_key(scratch.subkey(), os::RegistryAccess::set);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE((*writer)->set_dword("ProxyEnable", 0).has_value());
  // A key opened to set values may read them too: the link test reads its SymbolicLinkValue.
  EXPECT_TRUE((*writer)->query("ProxyEnable").has_value());

  DWORD type = 0;
  // Starts at 7, so a read that stored nothing could not pass for the zero expected below.
  DWORD data = 7;
  DWORD size = sizeof data;
  ASSERT_EQ(::RegQueryValueExW(scratch.get(), L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&data), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(data, 0u);
}

// The real Internet Settings key of this user: its three values are saved, replaced and put back.
class InternetSettings : public ::testing::Test {
 protected:
  struct Saved {
    const wchar_t* name;
    bool present = false;
    DWORD type = 0;
    std::vector<BYTE> data;
  };
  void SetUp() override {
    ASSERT_EQ(::RegCreateKeyExW(HKEY_USERS, wide(watchdog::internet_settings_key(sid)).c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    for (auto& s : saved_) {
      DWORD size = 0;
      // Without a buffer the call returns just type and size. A value that is absent is skipped
      // and keeps present = false.
      if (::RegQueryValueExW(key_, s.name, nullptr, &s.type, nullptr, &size) != ERROR_SUCCESS) continue;
      s.data.resize(size);
      s.present = ::RegQueryValueExW(key_, s.name, nullptr, &s.type, s.data.data(), &size) == ERROR_SUCCESS;
    }
  }
  // gtest calls this after a failed assertion as well, so a failing test also gives the user's
  // settings back.
  void TearDown() override {
    for (auto& s : saved_) {
      // A value that did not exist before is deleted, since writing back an empty one would leave
      // the user with a value they did not have.
      if (s.present) {
        ::RegSetValueExW(key_, s.name, 0, s.type, s.data.data(), static_cast<DWORD>(s.data.size()));
      } else {
        ::RegDeleteValueW(key_, s.name);
      }
    }
    ::RegCloseKey(key_);
  }
  void set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(::RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  void set_text(const wchar_t* name, DWORD type, std::wstring_view text) {
    set(name, type, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
  }
  void remove(const wchar_t* name) { ::RegDeleteValueW(key_, name); }

  const std::string sid = test::current_user_sid();
  HKEY key_ = nullptr;
  Saved saved_[3] = {{L"ProxyEnable"}, {L"ProxyServer"}, {L"AutoConfigURL"}};
};

// The steps build on one another: a value that a step does not write again keeps what an earlier
// step stored, so their order matters.
TEST_F(InternetSettings, TheReaderTakesEachTypeAsItShould) {
  const DWORD two = 2;
  const unsigned char big_endian_one[4] = {0, 0, 0, 1};
  const unsigned char little_endian_one_as_big[4] = {1, 0, 0, 0};  // 0x01000000 when read big-endian
  const unsigned char three_bytes[3] = {1, 0, 0};

  set(L"ProxyEnable", REG_DWORD, &two, 4);
  set_text(L"ProxyServer", REG_SZ, std::wstring_view(L"http=127.0.0.1:789;https=127.0.0.1:790\0", 39));
  remove(L"AutoConfigURL");
  auto s = watchdog::read_proxy_settings(os::system_registry(), sid);
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(*s, (watchdog::ProxySettings{true, "http=127.0.0.1:789;https=127.0.0.1:790", std::nullopt}));
  EXPECT_EQ(std::get<watchdog::AllLoopback>(watchdog::classify_proxy_settings(*s)).entries.size(), 2u);

  set(L"ProxyEnable", REG_DWORD_BIG_ENDIAN, big_endian_one, 4);
  // The list a:1, b:2 with its two closing NULs has 9 characters. The reader joins the parts with
  // a line feed and drops the NULs.
  set_text(L"ProxyServer", REG_MULTI_SZ, std::wstring_view(L"a:1\0b:2\0\0", 9));
  set_text(L"AutoConfigURL", REG_EXPAND_SZ, L"%ProgramData%\\p.pac");
  s = watchdog::read_proxy_settings(os::system_registry(), sid);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, (watchdog::ProxySettings{true, "a:1\nb:2", "%ProgramData%\\p.pac"}));

  set(L"ProxyEnable", REG_DWORD_BIG_ENDIAN, little_endian_one_as_big, 4);
  EXPECT_TRUE(watchdog::read_proxy_settings(os::system_registry(), sid)->enabled);
  set(L"ProxyEnable", REG_DWORD, three_bytes, 3);
  // Three bytes are no whole DWORD, so the value counts as off although its first byte is 1.
  EXPECT_FALSE(watchdog::read_proxy_settings(os::system_registry(), sid)->enabled);
  set_text(L"ProxyEnable", REG_SZ, L"1");
  EXPECT_FALSE(watchdog::read_proxy_settings(os::system_registry(), sid)->enabled);
  set(L"ProxyServer", REG_BINARY, "1:1", 3);
  // The three bytes would read as text, but the type decides: a binary value is treated as if it
  // were absent.
  EXPECT_EQ(watchdog::read_proxy_settings(os::system_registry(), sid)->proxy_server, std::nullopt);
  set(L"ProxyServer", REG_SZ, "a\0:\0" "1\0x", 7);  // "a:1" and a trailing odd byte
  // Six bytes give the three characters of a:1; the seventh is half a character and is dropped.
  // The literal is split before the 1 because \01 would otherwise be read as one octal escape.
  EXPECT_EQ(watchdog::read_proxy_settings(os::system_registry(), sid)->proxy_server, "a:1");
  remove(L"ProxyEnable");
  EXPECT_FALSE(watchdog::read_proxy_settings(os::system_registry(), sid)->enabled);
}

TEST_F(InternetSettings, TheDwordWriteLeavesTheOtherValuesAlone) {
  const DWORD one = 1;
  set(L"ProxyEnable", REG_DWORD, &one, 4);
  set_text(L"ProxyServer", REG_SZ, L"127.0.0.1:789");
  auto writer = os::system_registry().open_users_key(watchdog::internet_settings_key(sid), os::RegistryAccess::set);
  ASSERT_TRUE(writer.has_value()) << writer.error().message;
  ASSERT_TRUE((*writer)->set_dword("ProxyEnable", 0).has_value());
  writer->reset();
  auto s = watchdog::read_proxy_settings(os::system_registry(), sid);
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->enabled);
  EXPECT_EQ(s->proxy_server, "127.0.0.1:789");
}

TEST_F(InternetSettings, ClearProxyAgainstTheRealKey) {
  const DWORD one = 1;
  set(L"ProxyEnable", REG_DWORD, &one, 4);
  set_text(L"ProxyServer", REG_SZ, L"127.0.0.1:789");
  // The marker side runs on fake files and a fake clock; the registry and the settings notice are
  // the real ones.
  fakes::FakeFiles files;
  fakes::FakeClock clock;
  fakes::RecordingSink log;
  watchdog::GuiFiles gui{files, clock, std::string("C:\\pd"), log};
  // Wine answers INTERNET_OPTION_REFRESH with FALSE (12018); the results are not examined.
  watchdog::ProxyCleanup cleanup{os::system_registry(), os::system_internet_settings_notice(),
                                 [&] { gui.delete_marker(); }, clock, log};
  const auto observed_at = clock.monotonic_now();
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_TRUE(cleanup.clear_proxy(sid, 42, observed_at, "direct"));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"cleaned ProxyEnable=0 (direct): observed alive 1500ms ago pid=42"});
  auto s = watchdog::read_proxy_settings(os::system_registry(), sid);
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->enabled);
  EXPECT_EQ(s->proxy_server, "127.0.0.1:789");

  (void)log.take();
  // No hive exists for this SID, so opening its key fails with code 2. clear_proxy answers false
  // and logs one line, in which the absent pid appears as a question mark.
  EXPECT_FALSE(cleanup.clear_proxy("S-1-5-21-9-9-9-9", std::nullopt, observed_at, "after-confirmation"));
  const auto logged = log.messages();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("cleanup failed (after-confirmation) pid=?: ")) << logged[0];
  EXPECT_TRUE(logged[0].ends_with(" (os error 2)")) << logged[0];
}

TEST_F(InternetSettings, ThePreShutdownPassSwitchesALiveGuisProxyOffAtOnce) {
  // The pass as the control handler runs it, with the real console user, files and registry;
  // the GUI's product folder is a scratch ProgramData of this test.
  wchar_t temp[MAX_PATH];
  // GetTempPathW returns 0 on failure. Its path ends with a backslash, so the folder name below is
  // appended directly.
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  const std::string program_data =
      os::wide_to_utf8(temp).value() + "velaxis-pass-" + std::to_string(::GetCurrentProcessId());
  const std::string product = program_data + "\\Velaxis";
  const std::string user_dir = product + "\\sessions\\" + sid;
  // CreateDirectoryW makes one level at a time, so the list runs from the outermost folder
  // inwards.
  for (const std::string& dir : {program_data, product, product + "\\sessions", user_dir}) {
    ::CreateDirectoryW(wide(dir).c_str(), nullptr);
  }
  const std::string lock_path = user_dir + "\\app_alive.lock";
  const std::string marker_path = product + "\\proxy_owner.json";
  // Held without sharing, as the GUI holds it.
  HANDLE lock = ::CreateFileW(wide(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  SYSTEMTIME now;
  ::GetSystemTime(&now);
  // The form YYYY-MM-DDThh:mm:ssZ takes 20 characters and a NUL. GetSystemTime gives UTC, which
  // the Z states.
  char set_at[32];
  std::snprintf(set_at, sizeof set_at, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  {
    // The block around the stream closes it, so the whole marker is in the file before the pass
    // reads it.
    std::ofstream marker(marker_path, std::ios::binary);
    // The pid and the proxy address must agree with the log line expected below, and the address
    // with the ProxyServer value written next.
    marker << R"({"schema_version":2,"set_at":")" << set_at
           << R"(","pid":77,"host":"127.0.0.1","proxy_server":"127.0.0.1:789","port":789})";
  }
  const DWORD one = 1;
  set(L"ProxyEnable", REG_DWORD, &one, 4);
  set_text(L"ProxyServer", REG_SZ, L"127.0.0.1:789");
  remove(L"AutoConfigURL");

  fakes::RecordingSink log;
  slot::CoreSlot slot{os::system_processes(), os::system_clock()};
  // Real threads for the bounded file accesses, joined before the marker is looked at.
  fakes::FakeThreads threads;
  // As the composition root makes it; never started, as a pass that comes first finds it.
  watchdog::ProxyWatchdog dog{watchdog::WatchdogPorts{
      .console_session = os::system_console_session(),
      .files = os::system_files(),
      .registry = os::system_registry(),
      .notice = os::system_internet_settings_notice(),
      .threads = threads,
      .clock = os::system_clock(),
      .core_slot = slot,
      .program_data = program_data,
      .log = log,
      // The product's 1 s bound is about the GUI's files, not this test's: a loaded machine
      // can take longer than that for the real lock probe, and the pass would then not see
      // the GUI alive. The pass's own deadline is widened to match.
      .file_access_bound = std::chrono::seconds(10),
  }};
  service::run_shutdown_pass([&] { return dog.shutdown_pass(); }, std::chrono::seconds(30));
  // The lock handle is closed after the join, not before: holding it is what makes the GUI look
  // alive to a probe still running.
  threads.join_all();
  ::CloseHandle(lock);

  const auto logged = log.messages();
  // The pass first records the live GUI, then switches its proxy off, which makes two messages.
  // The conditional keeps the failure text from indexing an empty vector.
  ASSERT_EQ(logged.size(), 2u) << (logged.empty() ? "" : logged[0]);
  EXPECT_EQ(logged[0], "observed alive: sid=" + sid + " pid=77 proxy=127.0.0.1:789");
  // The age that follows is left open, because the system clock is in use here.
  EXPECT_TRUE(logged[1].starts_with("cleaned ProxyEnable=0 (direct): observed alive ")) << logged[1];
  auto s = watchdog::read_proxy_settings(os::system_registry(), sid);
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->enabled);
  EXPECT_EQ(s->proxy_server, "127.0.0.1:789");
  EXPECT_EQ(::GetFileAttributesW(wide(marker_path).c_str()), INVALID_FILE_ATTRIBUTES);
  ::DeleteFileW(wide(lock_path).c_str());
  // RemoveDirectoryW takes just empty folders, so this order is the reverse of their creation and
  // comes after the lock file is deleted.
  for (const std::string& dir : {user_dir, product + "\\sessions", product, program_data}) {
    ::RemoveDirectoryW(wide(dir).c_str());
  }
}

// A user may make a key of their own hive a registry link to another key. The adapter opens
// every part without following one and refuses a link. Skipped where the registry cannot make
// links (the fake registry's tests cover the refusal there).
TEST(RegistryLinks, AKeyThatIsALinkIsRefusedNotFollowed) {
  const std::string sid = test::current_user_sid();
  ASSERT_FALSE(sid.empty());
  const std::wstring wide_sid = os::utf8_to_wide(sid).value();
  HKEY target = nullptr;
  // Volatile keys live in memory and are not written to the hive file, so neither test key
  // outlasts the loaded hive.
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\VelaxisLinkTarget", 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &target, nullptr),
            ERROR_SUCCESS);
  ::RegCloseKey(target);
  HKEY link = nullptr;
  // REG_OPTION_CREATE_LINK makes the key itself a link, and KEY_CREATE_LINK is the access right
  // for it. A refusal skips the test instead of failing it.
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\VelaxisLinkProbe", 0, nullptr,
                        REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &link,
                        nullptr) != ERROR_SUCCESS) {
    GTEST_SKIP() << "this registry makes no links";
  }
  // A link holds the full native path, where HKEY_USERS is called \Registry\User. It is stored
  // without a terminating NUL, which size() leaves out.
  const std::wstring to = L"\\Registry\\User\\" + wide_sid + L"\\Software\\VelaxisLinkTarget";
  const LSTATUS set = ::RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(to.data()),
                                       static_cast<DWORD>(to.size() * sizeof(wchar_t)));
  ::RegCloseKey(link);
  if (set != ERROR_SUCCESS) GTEST_SKIP() << "this registry makes no links (" << set << ")";
  HKEY followed = nullptr;
  // An ordinary open must follow the link first. Without that, a refusal below could come from a
  // broken key and would prove nothing about links.
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\VelaxisLinkProbe", 0, KEY_QUERY_VALUE, &followed) != ERROR_SUCCESS) {
    GTEST_SKIP() << "this registry does not follow the link it made";
  }
  ::RegCloseKey(followed);

  for (const char* tail : {"\\Software\\VelaxisLinkProbe"}) {
    for (const auto access : {os::RegistryAccess::query, os::RegistryAccess::set}) {
      auto key = os::system_registry().open_users_key(sid + tail, access);
      ASSERT_FALSE(key.has_value());
      EXPECT_TRUE(os::is_registry_link_refusal(key.error())) << key.error().message;
    }
  }
  // Shows that the path and the access were fine, so the link alone caused the refusal.
  EXPECT_TRUE(os::system_registry().open_users_key(sid + "\\Software\\VelaxisLinkTarget", os::RegistryAccess::query))
      << "the target itself opens";
}

}  // namespace
}  // namespace velaxis
