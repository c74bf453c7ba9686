#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "log/sink.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/product_folder.h"
#include "watchdog/observations.h"

namespace velaxis::watchdog {

// The GUI's files under the product folder (os::kProductFolderName).
inline constexpr std::string_view kSessionsFolderName = "sessions";
inline constexpr std::string_view kLockFileName = "app_alive.lock";
inline constexpr std::string_view kMarkerFileName = "proxy_owner.json";

// ProgramData joined with the product folder; nothing when the variable is unusable or empty.
std::optional<std::string> product_data_dir(const std::optional<std::string>& program_data);

enum class LockState : std::uint8_t {
  absent,        // the lock file cannot be found or its attributes cannot be read
  free,          // it exists and nobody holds it
  held,          // another process holds it open without sharing: the GUI lives
  probe_failed,  // the probe itself could not be made
  timed_out,     // the probe did not finish within its bound (GuiFileAccess)
};

// The GUI's two files under the product folder: the per-user liveness lock and the one
// proxy-owner marker of the machine. The folder is writable by every user, so nothing here
// follows a reparse point: each folder from ProgramData down is opened relative to the one
// before, and a folder on the way or a file that is a reparse point is refused, also when it
// was swapped for one after it was checked.
class GuiFiles {
 public:
  // `program_data`: the environment variable "ProgramData" as the process read it once (nothing
  // when unset or not valid Unicode).
  GuiFiles(os::Files& files, os::Clock& clock, std::optional<std::string> program_data, log::Sink& log);

  // Never waits on the GUI; never leaves the file open and never creates, deletes or writes it.
  LockState probe_gui_lock(std::string_view sid);

  // Called while the lock of `sid` is held. What a valid marker says, observed now (and logged
  // as such); nothing when it is missing, unreadable or not valid, silently apart from the
  // message about a legacy marker. The caller records it; nothing means "keep what you had".
  std::optional<Observation> read_owner_marker(std::string_view sid);

  // The two halves of read_owner_marker: the file access, then what is made of its content.
  std::optional<std::string> read_marker();
  std::optional<Observation> take_marker(std::string_view sid, const std::string& content);

  // Deletes proxy_owner.json after a clean-up. Every failure is ignored; a marker that is a
  // reparse point, or one in a product folder that is, is left alone.
  void delete_marker();

 private:
  std::optional<std::string> read_marker_content(const std::string& base);
  std::int64_t now_unix_millis();

  os::Files& files_;
  os::Clock& clock_;
  // Nothing when unusable or empty: then neither file is looked for.
  const std::optional<std::string> base_;
  log::Sink& log_;
};

}  // namespace velaxis::watchdog
