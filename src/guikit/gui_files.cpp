/*
 * Puts the GUI's lock and proxy marker on disk, remembering in lock_ and marker_ what this object
 * itself holds or has written. A marker passes from write_marker through marker_text, which makes
 * the JSON, to write_atomically, which puts it in place; a renewal sends the remembered values
 * down the same path. Renewing and deleting do nothing until a write has succeeded. Lock and
 * marker alike have their folders created and then checked before a file in them is opened.
 */
#include "guikit/gui_files.h"

#include <cstdio>
#include <span>

#include "json/writer.h"
#include "os/product_folder.h"

namespace velaxis::guikit {

namespace {

constexpr std::uint32_t kSharingViolation = 32;

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Works in 400-year eras of 146097 days, with years that begin on 1 March so that a leap day
  // comes last. Day 0 becomes 719468: era 4, day 135080 of it, year 369 of the era, day 306 of
  // that year, which is month index 10, hence 1 January.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February end the March-based year, so the civil year is one higher: day 0 gives
  // 1969 up to here and 1970 after it.
  if (m <= 2) ++y;
}

}  // namespace

std::string utc_timestamp(std::int64_t filetime) {
  // A time before 1970 is clamped to 1970-01-01T00:00:00.000Z, which also keeps the divisions
  // below free of negative remainders.
  const std::int64_t since = filetime > os::kUnixEpochFiletime ? filetime - os::kUnixEpochFiletime : 0;
  // 10'000 units of 100 ns make a millisecond; the rest is cut off, not rounded. An in_day of
  // 3'723'004 then prints as 01:02:03.004.
  const std::int64_t ms = since / 10'000;
  const std::int64_t days = ms / 86'400'000;
  const std::int64_t in_day = ms % 86'400'000;
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(y), m, d,
                static_cast<long long>(in_day / 3'600'000), static_cast<long long>(in_day / 60'000 % 60),
                static_cast<long long>(in_day / 1000 % 60), static_cast<long long>(in_day % 1000));
  return text;
}

std::optional<std::string> marker_text(std::string_view set_at, std::uint32_t pid, std::string_view host,
                                       std::string_view proxy_server, std::uint16_t port) {
  json::Writer w;
  w.begin_object();
  w.key("schema_version").number(2);
  w.key("set_at").string(set_at);
  w.key("pid").number(pid);
  w.key("host").string(host);
  w.key("proxy_server").string(proxy_server);
  w.key("port").number(port);
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) return std::nullopt;
  return std::move(*text);
}

GuiFiles::GuiFiles(os::Files& files, os::Clock& clock, GuiFilesPlace place)
    : files_(files), clock_(clock), place_(std::move(place)) {}

std::string GuiFiles::product_dir() const {
  return os::join_path(place_.program_data, std::string(os::kProductFolderName));
}

std::string GuiFiles::lock_path() const {
  return os::join_path(os::join_path(os::join_path(product_dir(), "sessions"), place_.sid), "app_alive.lock");
}

std::string GuiFiles::marker_path() const { return os::join_path(product_dir(), "proxy_owner.json"); }

vx_gui_result GuiFiles::check_folder(const std::string& path, std::string& error) {
  auto info = files_.info(path);
  if (!info) {
    error = path + ": " + info.error().message;
    return VX_GUI_E_OS;
  }
  // Tested before the directory flag, so that a link to a file is also reported as a reparse point
  // and not as a plain OS error.
  if (info->reparse_point) {
    error = path + " is a link or junction, not the product's folder";
    return VX_GUI_E_REPARSE_POINT;
  }
  if (!info->directory) {
    error = path + " is not a folder";
    return VX_GUI_E_OS;
  }
  return VX_GUI_OK;
}

vx_gui_result GuiFiles::acquire_lock(std::string& error) {
  // Acquiring again while the lock is held succeeds without touching the disk; a second open would
  // collide with our own handle.
  if (lock_) return VX_GUI_OK;
  if (place_.program_data.empty() || place_.sid.empty()) {
    error = "no ProgramData folder or no SID";
    return VX_GUI_E_INVALID_ARGUMENT;
  }
  const auto sessions = os::join_path(product_dir(), "sessions");
  const auto own = os::join_path(sessions, place_.sid);
  const auto made = files_.create_directories(own);
  // The folders are checked from the outermost inwards even when creating them failed, so that a
  // link on the way gets its own result code before the general creation error is reported.
  for (const auto& folder : {product_dir(), sessions, own}) {
    if (auto checked = check_folder(folder, error); checked != VX_GUI_OK) return checked;
  }
  if (!made) {
    // Another user may have made sessions\<SID> first; then it is theirs, not ours.
    error = own + ": " + made.error().message;
    return VX_GUI_E_OS;
  }
  const auto path = lock_path();
  // Creating it takes a handle of its own that is closed at once; the lock is the second open,
  // which shares nothing, so that the service's exclusive probe fails with a sharing violation.
  {
    // This handle shares everything and lives only to the end of the block. If another process
    // already holds the file without sharing, this open is the first to fail, hence the same
    // mapping to VX_GUI_E_LOCK_HELD as below.
    auto created = files_.open_append(path, os::Share::read | os::Share::write | os::Share::del);
    if (!created) {
      error = path + ": " + created.error().message;
      return created.error().code == kSharingViolation ? VX_GUI_E_LOCK_HELD : VX_GUI_E_OS;
    }
  }
  // Another GUI can take the file between the two opens; this one then fails with the sharing
  // violation and reports the lock as held.
  auto held = files_.open_read_no_follow(path, os::Share::none);
  if (!held) {
    error = path + ": " + held.error().message;
    return held.error().code == kSharingViolation ? VX_GUI_E_LOCK_HELD : VX_GUI_E_OS;
  }
  lock_ = std::move(*held);
  return VX_GUI_OK;
}

vx_gui_result GuiFiles::write_atomically(const std::string& text, std::string& error) {
  if (auto made = files_.create_directories(product_dir()); !made) {
    error = product_dir() + ": " + made.error().message;
    return VX_GUI_E_OS;
  }
  if (auto checked = check_folder(product_dir(), error); checked != VX_GUI_OK) return checked;
  const auto path = marker_path();
  // Per process, so that two GUIs never write into one temporary file.
  const auto temp = path + "." + std::to_string(place_.pid) + ".tmp";
  (void)files_.remove(temp);  // left by a crash of an earlier process with our pid, if at all
  {
    auto out = files_.open_append(temp, os::Share::none);
    if (!out) {
      error = temp + ": " + out.error().message;
      // The failed open does not say by itself whether a link was in the way, so the path is
      // looked at again to choose the result code.
      const auto planted = files_.info(temp);
      return planted && planted->reparse_point ? VX_GUI_E_REPARSE_POINT : VX_GUI_E_OS;
    }
    std::span<const std::byte> rest(reinterpret_cast<const std::byte*>(text.data()), text.size());
    // A write may take only part of the text: of 200 bytes with 120 written, the last 80 go into
    // the next round. An interrupted write is repeated with the same rest.
    while (!rest.empty()) {
      auto written = (*out)->write(rest);
      // Zero bytes without an error would leave rest unchanged and loop forever, so it is turned
      // into a failure.
      if (written && *written == 0) written = std::unexpected(os::make_os_error(0, "nothing written"));
      if (!written && os::is_interrupted(written.error())) continue;
      if (!written) {
        error = temp + ": " + written.error().message;
        // The file was opened without sharing, so on Windows our own handle must be closed before
        // the removal can work.
        out->reset();
        (void)files_.remove(temp);
        return VX_GUI_E_OS;
      }
      rest = rest.subspan(*written);
    }
  }
  // N.B. The temporary file is closed before the move: the move is the one step a reader can see.
  if (auto moved = files_.rename_replace(temp, path); !moved) {
    // Replacing fails when another user's GUI made the marker first: it is theirs.
    error = path + ": " + moved.error().message;
    (void)files_.remove(temp);
    return VX_GUI_E_OS;
  }
  return VX_GUI_OK;
}

vx_gui_result GuiFiles::write_marker(const std::string& proxy_server, const std::string& host, std::uint16_t port,
                                     std::string& error) {
  if (place_.program_data.empty() || port == 0) {
    error = place_.program_data.empty() ? "no ProgramData folder" : "port 0";
    return VX_GUI_E_INVALID_ARGUMENT;
  }
  // One clock reading serves both as set_at and as the remembered age, so renewal counts from the
  // time the marker states.
  const auto now = clock_.filetime_now();
  const auto text = marker_text(utc_timestamp(now), place_.pid, host, proxy_server, port);
  if (!text) {
    error = "a text is not valid UTF-8";
    return VX_GUI_E_INVALID_ARGUMENT;
  }
  const auto written = write_atomically(*text, error);
  // A failed write leaves the earlier values and their time in place, so a failed renewal is still
  // due at the next call.
  if (written == VX_GUI_OK) marker_ = Written{proxy_server, host, port, now};
  return written;
}

vx_gui_result GuiFiles::renew_marker_if_due(std::string& error) {
  if (!marker_) return VX_GUI_OK;
  const auto now = clock_.filetime_now();
  // A clock set back counts as due too: the age the service computes is unknown then.
  if (now >= marker_->at && now - marker_->at < kMarkerRenewAfter) return VX_GUI_OK;
  const auto was = *marker_;
  return write_marker(was.proxy_server, was.host, was.port, error);
}

vx_gui_result GuiFiles::delete_marker(std::string& error) {
  if (!marker_) return VX_GUI_OK;
  // A failed removal is an error only while something is still found at the path, so a marker
  // already gone counts as deleted. On an error marker_ stays set and the call can be repeated.
  if (auto removed = files_.remove(marker_path()); !removed) {
    auto gone = files_.info(marker_path());
    if (gone) {
      error = marker_path() + ": " + removed.error().message;
      return VX_GUI_E_OS;
    }
  }
  marker_.reset();
  return VX_GUI_OK;
}

}  // namespace velaxis::guikit
