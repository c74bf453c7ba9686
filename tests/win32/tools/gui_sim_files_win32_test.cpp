// The GUI simulator's hold-lock and write-marker against Wine's file system, judged by the
// watchdog's own readers: the simulator runs as its own process, as the GUI does, with its
// ProgramData pointed at a folder of the test's.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/recording_sink.h"
#include "os/files.h"
#include "os/utf8.h"
#include "support/scratch_dir.h"
#include "support/win32/gui_stand_in.h"
#include "support/wine_path.h"
#include "watchdog/gui_files.h"

namespace velaxis {
namespace {

std::wstring wide(const std::string& s) { return os::utf8_to_wide(s).value(); }

std::string gui_sim_exe() { return test::wine_path(VELAXIS_GUI_SIM_EXE); }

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
  fakes::RecordingSink log;
  watchdog::GuiFiles gui{files, clock, program_data, log};
};

TEST_F(GuiSimFilesWin32, TheLockIsHeldUntilReleasedAndWhileTheSimulatorLives) {
  test::GuiStandIn sim(gui_sim_exe(), {}, program_data);
  ASSERT_TRUE(sim.started());
  ASSERT_EQ(gui.probe_gui_lock(sid), watchdog::LockState::absent);

  ASSERT_EQ(sim.ask("hold-lock " + sid), "ok");
  EXPECT_EQ(gui.probe_gui_lock(sid), watchdog::LockState::held);
  ASSERT_EQ(sim.ask("release-lock"), "ok");
  EXPECT_EQ(gui.probe_gui_lock(sid), watchdog::LockState::free);

  // Held again over an existing lock file, then let go by the process ending, as a GUI that exits.
  ASSERT_EQ(sim.ask("hold-lock " + sid), "ok");
  EXPECT_EQ(gui.probe_gui_lock(sid), watchdog::LockState::held);
  EXPECT_TRUE(sim.quit(std::chrono::seconds(20)));
  EXPECT_EQ(gui.probe_gui_lock(sid), watchdog::LockState::free);
}

TEST_F(GuiSimFilesWin32, TheMarkerIsAcceptedAsTheSimulatorsClaimAndReplacedWhole) {
  test::GuiStandIn sim(gui_sim_exe(), {}, program_data);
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
