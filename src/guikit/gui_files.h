#pragma once

// The GUI's two files under <ProgramData>\Velaxis, kept as the service reads them:
// - sessions\<SID>\app_alive.lock, held open without sharing for as long as the GUI runs (the
//   service's only sign that the GUI lives);
// - proxy_owner.json, the marker naming the loopback proxy the GUI set, written to a temporary
//   file and moved over the old one, so that a reader sees a whole marker or none, and rewritten
//   long before the service's 7-day limit.
// Folders on the way are checked to be folders and not links or junctions, and neither file is
// opened through a link.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>

#include "guikit/velaxis_gui.h"
#include "os/clock.h"
#include "os/files.h"

namespace velaxis::guikit {

// A marker is rewritten once it is this old (in FILETIME units): a GUI that renews hourly stays
// far inside the service's 7 days even across a sleep of several days.
inline constexpr std::int64_t kMarkerRenewAfter = 24LL * 60 * 60 * 10'000'000;

// UTC "YYYY-MM-DDTHH:MM:SS.mmmZ" of a FILETIME (1970 or later).
std::string utc_timestamp(std::int64_t filetime);

// The marker's text, keys in the order the service's table lists them.
std::optional<std::string> marker_text(std::string_view set_at, std::uint32_t pid, std::string_view host,
                                       std::string_view proxy_server, std::uint16_t port);

struct GuiFilesPlace {
  std::string program_data;  // the folder the service knows as ProgramData
  std::string sid;           // the user's SID in string form
  std::uint32_t pid = 0;     // the GUI's process id, for the marker
};

class GuiFiles {
 public:
  GuiFiles(os::Files& files, os::Clock& clock, GuiFilesPlace place);

  vx_gui_result acquire_lock(std::string& error);
  void release_lock() { lock_.reset(); }
  bool holds_lock() const { return lock_ != nullptr; }

  vx_gui_result write_marker(const std::string& proxy_server, const std::string& host, std::uint16_t port,
                             std::string& error);
  vx_gui_result renew_marker_if_due(std::string& error);
  vx_gui_result delete_marker(std::string& error);

  std::string product_dir() const;
  std::string lock_path() const;
  std::string marker_path() const;

 private:
  // The folder exists as a folder of its own: not a link, not a junction, not a file.
  vx_gui_result check_folder(const std::string& path, std::string& error);
  vx_gui_result write_atomically(const std::string& text, std::string& error);

  os::Files& files_;
  os::Clock& clock_;
  GuiFilesPlace place_;
  std::unique_ptr<os::ReadableFile> lock_;
  struct Written {
    std::string proxy_server;
    std::string host;
    std::uint16_t port = 0;
    std::int64_t at = 0;  // FILETIME
  };
  std::optional<Written> marker_;
};

}  // namespace velaxis::guikit
