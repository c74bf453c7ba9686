// The GUI simulator's hold-lock and write-marker against Wine's file system, judged by the
// watchdog's own readers: the simulator runs as its own process, as the GUI does, with its
// ProgramData pointed at a folder of the test's.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "os/files.h"
#include "os/utf8.h"
#include "os/win32/handle.h"
#include "support/scratch_dir.h"
#include "support/wine_path.h"
#include "watchdog/gui_files.h"

namespace velaxis {
namespace {

using os::win32::UniqueHandle;

std::wstring wide(const std::string& s) { return os::utf8_to_wide(s).value(); }

// One simulator process driven over its standard input and output, started with ProgramData set.
class Simulator {
 public:
  explicit Simulator(const std::string& program_data) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr, to_child = nullptr, from_child = nullptr;
    ::CreatePipe(&child_in, &to_child, &inherit, 0);
    ::CreatePipe(&from_child, &child_out, &inherit, 0);
    to_child_.reset(to_child);
    from_child_.reset(from_child);
    ::SetHandleInformation(to_child, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(from_child, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + wide(test::wine_path(VELAXIS_GUI_SIM_EXE)) + L"\" wait";
    ::SetEnvironmentVariableW(L"ProgramData", wide(program_data).c_str());
    PROCESS_INFORMATION info{};
    started_ = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    ::CloseHandle(child_in);
    ::CloseHandle(child_out);
    if (!started_) return;
    ::CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    pid_ = info.dwProcessId;
  }
  ~Simulator() { end(); }

  bool started() const { return started_; }
  DWORD pid() const { return pid_; }

  std::string ask(const std::string& command) {
    const std::string line = command + "\n";
    DWORD written = 0;
    ::WriteFile(to_child_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    std::string answer;
    char c = 0;
    DWORD got = 0;
    while (::ReadFile(from_child_.get(), &c, 1, &got, nullptr) && got == 1 && c != '\n') answer += c;
    // Its standard output is in text mode: lines end in CR LF.
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    return answer;
  }

  // "exit", then waits until the process is gone.
  void end() {
    if (!process_) return;
    const std::string line = "exit\n";
    DWORD written = 0;
    ::WriteFile(to_child_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    if (::WaitForSingleObject(process_.get(), 20'000) != WAIT_OBJECT_0) ::TerminateProcess(process_.get(), 9);
    process_.reset();
  }

 private:
  UniqueHandle to_child_, from_child_, process_;
  bool started_ = false;
  DWORD pid_ = 0;
};

class GuiSimFilesWin32 : public ::testing::Test {
 protected:
  std::string lock_path() const { return program_data + "\\Velaxis\\sessions\\" + sid + "\\app_alive.lock"; }
  std::string marker_path() const { return program_data + "\\Velaxis\\proxy_owner.json"; }
  static bool exists(const std::string& path) {
    return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  const std::string sid = "S-1-5-21-0-0-0-1001";
  test::ScratchDir scratch;
  const std::string program_data = scratch.root();
  os::Files& files = os::system_files();
  fakes::FakeClock clock;
  std::vector<std::string> logged;
  watchdog::GuiFiles gui{files, clock, program_data, [this](std::string_view m) { logged.emplace_back(m); }};
};

TEST_F(GuiSimFilesWin32, TheLockIsHeldUntilReleasedAndWhileTheSimulatorLives) {
  Simulator sim(program_data);
  ASSERT_TRUE(sim.started());
  ASSERT_EQ(gui.probe_gui_lock(sid), watchdog::LockState::absent);

  ASSERT_EQ(sim.ask("hold-lock " + sid), "ok");
  EXPECT_EQ(gui.probe_gui_lock(sid), watchdog::LockState::held);
  ASSERT_EQ(sim.ask("release-lock"), "ok");
  EXPECT_EQ(gui.probe_gui_lock(sid), watchdog::LockState::free);

  // Held again over an existing lock file, then let go by the process ending, as a GUI that exits.
  ASSERT_EQ(sim.ask("hold-lock " + sid), "ok");
  EXPECT_EQ(gui.probe_gui_lock(sid), watchdog::LockState::held);
  sim.end();
  EXPECT_EQ(gui.probe_gui_lock(sid), watchdog::LockState::free);
}

TEST_F(GuiSimFilesWin32, TheMarkerIsAcceptedAsTheSimulatorsClaimAndReplacedWhole) {
  Simulator sim(program_data);
  ASSERT_TRUE(sim.started());
  const struct {
    std::string command, proxy_server, host;
    std::uint16_t port;
  } markers[] = {
      {"write-marker 127.0.0.1:8080 8080", "127.0.0.1:8080", "127.0.0.1", 8080},
      {R"(write-marker "http=localhost:9090;https=localhost:9090" 9090 localhost)",
       "http=localhost:9090;https=localhost:9090", "localhost", 9090},
  };
  for (const auto& marker : markers) {
    SCOPED_TRACE(marker.command);
    ASSERT_EQ(sim.ask(marker.command), "ok");
    EXPECT_FALSE(exists(marker_path() + ".tmp")) << "the marker is written through a temporary file";
    const auto seen = gui.read_owner_marker(sid);
    ASSERT_TRUE(seen.has_value()) << "marker refused";
    EXPECT_EQ(seen->pid, static_cast<std::int64_t>(sim.pid()));
    EXPECT_EQ(seen->proxy_server, marker.proxy_server);
    EXPECT_EQ(seen->host, marker.host);
    EXPECT_EQ(seen->port, marker.port);
  }
}

}  // namespace
}  // namespace velaxis
