#pragma once

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "watchdog/file_workers.h"
#include "watchdog/gui_files.h"

namespace velaxis::watchdog {

// The GUI's files as the watchdog's rounds reach them: every access bounded by the workers, so
// a file that stalls its open stalls neither the task loop nor the pre-shutdown pass.
class GuiFileAccess {
 public:
  GuiFileAccess(GuiFiles& files, FileWorkers& workers) : files_(files), workers_(workers) {}

  // timed_out when the probe did not finish within the bound.
  boost::asio::awaitable<LockState> probe_gui_lock(std::string_view sid);

  // The marker is read on a worker; what it says is judged here, so an abandoned read yields
  // nothing, however late it finishes.
  boost::asio::awaitable<std::optional<Observation>> read_owner_marker(std::string_view sid);

  // Starts the deletion and returns: its outcome is ignored, so nothing waits for it.
  void delete_marker();

 private:
  GuiFiles& files_;
  FileWorkers& workers_;
};

}  // namespace velaxis::watchdog
