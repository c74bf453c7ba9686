// The lock probe and the marker read against Wine's file system, with the lock held by another
// process, as the GUI holds it. Reparse points cannot be made under Wine, so their refusal is
// covered by the unit tests over the fake file layer.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/recording_sink.h"
#include "os/files.h"
#include "os/utf8.h"
#include "os/win32/handle.h"
#include "support/scratch_dir.h"
#include "watchdog/gui_files.h"

namespace velaxis {
namespace {

using os::win32::UniqueHandle;

// Lets one binary play both sides of a file lock: the tests, and a child process that holds a file
// open. Holder sets these three variables just long enough to start the child, whose static
// initializer finds them, takes the file and signals the ready event. The child ends inside that
// initializer, so it runs no tests. Destroying the Holder signals the release event and waits for
// the child to end. The fixture gives GuiFiles the real file layer over a scratch folder, with a
// fake clock and a recording log.
constexpr wchar_t kHoldVariable[] = L"VELAXIS_TEST_HOLD_FILE";
constexpr wchar_t kReadyVariable[] = L"VELAXIS_TEST_HOLD_READY";
constexpr wchar_t kReleaseVariable[] = L"VELAXIS_TEST_HOLD_RELEASE";

std::wstring variable(const wchar_t* name) {
  wchar_t buf[1024];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, 1024);
  // On success n excludes the terminator; when the buffer is too small it is the size needed,
  // terminator included. So 1023 characters still fit, and an unset or longer value gives an empty
  // string.
  return n == 0 || n >= 1024 ? std::wstring() : std::wstring(buf, n);
}

// Started with kHoldVariable set, this test binary is the holder: before any test runs it opens
// the file without sharing, as the GUI does, signals that it holds it and keeps it until told
// to let go.
const bool kRanAsHolder = [] {
  const std::wstring path = variable(kHoldVariable);
  // An ordinary test run has no such variable and leaves here, so the tests go on.
  if (path.empty()) return false;
  // OPEN_EXISTING means the test must write the file before it starts a Holder.
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  UniqueHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, variable(kReadyVariable).c_str()));
  UniqueHandle release(::OpenEventW(SYNCHRONIZE, FALSE, variable(kReleaseVariable).c_str()));
  // Exiting before ready is signalled ends the parent's wait through the process handle, so
  // holding() is false without the full timeout.
  if (!file || !ready || !release) ::ExitProcess(3);
  ::SetEvent(ready.get());
  ::WaitForSingleObject(release.get(), 60'000);
  ::ExitProcess(0);
  // Not reached: ExitProcess does not return, and the system closes the file handle as the process
  // ends.
  return true;
}();

// Another process holding a file open without sharing until destroyed.
class Holder {
 public:
  explicit Holder(const std::wstring& path) {
    // Process id and counter keep event names apart between test processes and between holders in
    // one process: the first holder of process 120 gets "120-1".
    const std::wstring tag = std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++count_);
    const std::wstring ready_name = L"velaxis-hold-ready-" + tag;
    const std::wstring release_name = L"velaxis-hold-release-" + tag;
    ready_.reset(::CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
    release_.reset(::CreateEventW(nullptr, TRUE, FALSE, release_name.c_str()));
    wchar_t self[MAX_PATH * 4];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    ::SetEnvironmentVariableW(kHoldVariable, path.c_str());
    ::SetEnvironmentVariableW(kReadyVariable, ready_name.c_str());
    ::SetEnvironmentVariableW(kReleaseVariable, release_name.c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring command = L"\"" + std::wstring(self) + L"\"";
    // The child gets a copy of the environment as it is at this call, so the variables can be
    // cleared straight after, which keeps later children from becoming holders. No handles are
    // inherited; the child opens the events by name.
    started_ = ::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0;
    ::SetEnvironmentVariableW(kHoldVariable, nullptr);
    ::SetEnvironmentVariableW(kReadyVariable, nullptr);
    ::SetEnvironmentVariableW(kReleaseVariable, nullptr);
    if (!started_) return;
    process_.reset(pi.hProcess);
    ::CloseHandle(pi.hThread);
    const HANDLE either[2] = {ready_.get(), process_.get()};
    // Only ready_, at index 0, gives WAIT_OBJECT_0. A child that ended early gives index 1 and a
    // timeout another value, and both leave holding_ false.
    holding_ = ::WaitForMultipleObjects(2, either, FALSE, 30'000) == WAIT_OBJECT_0;
  }
  ~Holder() {
    ::SetEvent(release_.get());
    // Waiting for the exit ensures the file is closed once the destructor returns, which the next
    // probe for a free lock relies on.
    if (process_) ::WaitForSingleObject(process_.get(), 30'000);
  }
  bool holding() const { return holding_; }

 private:
  static inline int count_ = 0;
  UniqueHandle ready_, release_, process_;
  bool started_ = false;
  bool holding_ = false;
};

std::wstring wide(const std::string& s) { return os::utf8_to_wide(s).value(); }

class GuiFilesWin32 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(files.create_directories(user_dir()).has_value()); }
  std::string user_dir() const { return program_data + "\\Velaxis\\sessions\\" + sid; }
  std::string lock_path() const { return user_dir() + "\\app_alive.lock"; }
  std::string marker_path() const { return program_data + "\\Velaxis\\proxy_owner.json"; }
  // A failed ASSERT here returns from this helper only, not from the calling test. The handle
  // closes on return, so it does not block a later probe.
  void write(const std::string& path, std::string_view text) {
    UniqueHandle h(::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(h);
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
  }
  std::uint64_t size_of(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // All ones stands for a failed query, so a missing file is not mistaken for an empty one.
    if (!::GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return ~0ULL;
    return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  }

  const std::string sid = "S-1-5-21-0-0-0-1000";
  test::ScratchDir scratch;
  const std::string program_data = scratch.root();
  os::Files& files = os::system_files();
  fakes::FakeClock clock;
  fakes::RecordingSink log;
  // Declared last because it is built from the members above.
  watchdog::GuiFiles gui{files, clock, program_data, log};
};

TEST_F(GuiFilesWin32, LockStatesAgainstARealHolder) {
  EXPECT_EQ(gui.probe_gui_lock(sid), watchdog::LockState::absent);
  // Here the user's folder is missing too, not just the lock file.
  EXPECT_EQ(gui.probe_gui_lock("S-1-5-21-never-logged-on"), watchdog::LockState::absent);

  write(lock_path(), "gui");
  EXPECT_EQ(gui.probe_gui_lock(sid), watchdog::LockState::free);
  {
    Holder holder(wide(lock_path()));
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(gui.probe_gui_lock(sid), watchdog::LockState::held);
  }
  // The probe's own read-write open neither truncated nor kept the file.
  EXPECT_EQ(size_of(lock_path()), 3u);
  EXPECT_EQ(gui.probe_gui_lock(sid), watchdog::LockState::free);
  // Sharing nothing, this open would fail if a read or write handle to the file were still open.
  UniqueHandle after(::CreateFileW(wide(lock_path()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(after) << "no handle of the probe stands in the way";
}

TEST_F(GuiFilesWin32, TheExclusiveProbeNeverCreatesAFile) {
  // 2 is ERROR_FILE_NOT_FOUND: SetUp made the folder, so only the file is missing.
  EXPECT_EQ(files.probe_exclusive(lock_path()).error().code, 2u);
  EXPECT_EQ(::GetFileAttributesW(wide(lock_path()).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(files.probe_exclusive(user_dir()).error().code, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
}

TEST_F(GuiFilesWin32, TheMarkerIsReadAndDeleted) {
  // set_at one hour before the fake wall clock.
  write(marker_path(),
        R"({"schema_version":2,"set_at":"2023-12-31T23:00:00.250Z","pid":42,"host":"127.0.0.1","proxy_server":"127.0.0.1:789","port":789})");
  const auto seen = gui.read_owner_marker(sid);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"observed alive: sid=S-1-5-21-0-0-0-1000 pid=42 proxy=127.0.0.1:789"});
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->port, 789);

  gui.delete_marker();
  EXPECT_EQ(::GetFileAttributesW(wide(marker_path()).c_str()), INVALID_FILE_ATTRIBUTES);
  gui.delete_marker();  // gone already: ignored
}

TEST_F(GuiFilesWin32, AMarkerOverTheBoundIsIgnored) {
  std::string big(R"({"schema_version":2,"set_at":"2023-12-31T23:00:00Z","host":"127.0.0.1","proxy_server":"a","port":1})");
  // Pads to 65537 bytes, one over 64 KiB. Trailing blanks are valid JSON, so the text stays well
  // formed.
  big.append(64 * 1024 + 1 - big.size(), ' ');
  write(marker_path(), big);
  EXPECT_FALSE(gui.read_owner_marker(sid).has_value());
  EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace velaxis
