// A GUI's life with the Velaxis GUI kit: start, takeover, exit. Run it twice, killing the first
// one: the second takes over the first one's core. Build: link velaxis_gui (the DLL's import
// library, with VX_GUI_DLL defined) or the static velaxis_guikit.
//
//   gui_example <core.exe> <core argument> <proxy port>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "velaxis_gui.hpp"

namespace {

// Owner-start until an answer says what to do, as the kit's next step tells.
bool start_core(velaxis::gui::Client& client, const std::string& core, const std::string& arg) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    velaxis::gui::Answer answer;
    const vx_gui_result sent = client.owner_start(core, arg, answer);
    if (sent == VX_GUI_E_CONNECT) {
      std::fprintf(stderr, "the helper service is not running: %s\n", client.error().c_str());
      return false;
    }
    if (!answer) {  // no whole reply in time: the same request again joins what is under way
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    switch (answer.next_step()) {
      case VX_GUI_NEXT_DONE:
        std::printf("core %u started (idempotent: %d)\n", answer.core()->pid, answer.idempotent().value_or(false));
        return true;
      case VX_GUI_NEXT_RETRY_NOW:       // epochMismatch: the kit has learnt the new epoch
      case VX_GUI_NEXT_NEW_GENERATION:  // staleRejected: the kit has moved to the next generation
        continue;
      case VX_GUI_NEXT_RETRY_LATER:     // a core still dying, a hash still running
        std::this_thread::sleep_for(std::chrono::seconds(1));
        continue;
      case VX_GUI_NEXT_OTHER_OWNER:
        std::fprintf(stderr, "another GUI owns the core (%s)\n", answer.status_word().c_str());
        return false;
      case VX_GUI_NEXT_GIVE_UP:
        std::fprintf(stderr, "refused: %s %s\n", answer.status_word().c_str(),
                     answer.reason_word().value_or("").c_str());
        return false;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gui_example <core.exe> <core argument> <proxy port>\n");
    return 2;
  }
  const std::string core = argv[1], arg = argv[2];
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[3]));

  // 1. The lock first: while it is held, the service knows this GUI lives.
  velaxis::gui::Files files;  // FOLDERID_ProgramData, this process's user
  if (!files.ok() || files.acquire_lock() != VX_GUI_OK) {
    std::fprintf(stderr, "cannot hold the lock: %s\n", files.error().c_str());
    return 1;  // VX_GUI_E_LOCK_HELD: this user's GUI already runs
  }

  // 2. The core. A core left by a GUI of ours that died is taken over: its owner is gone.
  velaxis::gui::Client client("example-session");
  if (!client.ok() || !start_core(client, core, arg)) return 1;

  // 3. Point the user's proxy at the core (the GUI's own work, not shown), then say so.
  const std::string proxy_server = "127.0.0.1:" + std::to_string(port);
  if (files.write_marker(proxy_server, "127.0.0.1", port) != VX_GUI_OK) {
    std::fprintf(stderr, "marker: %s\n", files.error().c_str());
  }

  // 4. Run: renew the marker now and then; an hour is plenty (the kit rewrites it once a day).
  for (int minute = 0; minute < 60; ++minute) {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    (void)files.renew_marker_if_due();
  }

  // 5. A clean exit, in this order: restore the proxy (not shown), delete the marker, stop the
  // core, and only then let the lock go (the destructor does).
  (void)files.delete_marker();
  velaxis::gui::Answer stopped;
  if (client.owner_stop(stopped) != VX_GUI_OK || stopped.next_step() != VX_GUI_NEXT_DONE) {
    std::fprintf(stderr, "owner-stop: %s\n", stopped ? stopped.body().c_str() : client.error().c_str());
  }
  return 0;
}
