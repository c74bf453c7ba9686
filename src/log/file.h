#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/rotation.h"
#include "log/sink.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/product_folder.h"

namespace velaxis::log {

// The accounts whose helper.log the service writes to: its own (LocalSystem when it runs as a
// service) and Administrators, the folder's owner.
inline constexpr std::string_view kLocalSystem = "S-1-5-18";
inline constexpr std::string_view kAdministrators = "S-1-5-32-544";

// While helper.log has reached its limit but cannot be moved aside (another process holds it
// open without delete sharing), lines keep going to it and the rotation is tried again no sooner
// than this after the failed attempt, so that a blocked rotation does not add file-system calls
// to every line.
inline constexpr std::chrono::seconds kRotationRetryInterval{1};

// helper.log in <ProgramData>\Velaxis: one timestamped line per write, rotated at 1 MiB into
// helper.log.1 and helper.log.2. One object per process, created by the composition root; every
// writer of the process shares it.
//
// The folder is writable by ordinary users while this process writes, renames and replaces files
// in it with the service's rights, so no reparse point is ever followed: a folder or log file that
// is a link is refused (the line is dropped as if the open had failed), and rotation renames,
// replaces and deletes only regular files, the only kind it makes (see Entry in rotation.h).
//
// Nothing anyone puts in the folder may unbound the log:
// - A foreign entry under a predecessor name (helper.log.1, helper.log.2) takes that name out of
//   the file set: the history shifts through the names that are left, so it costs kept history,
//   never the rotation. With no name left, the old helper.log is deleted at rotation, as the
//   oldest file always is.
// - A foreign entry under helper.log.rotating means there is nothing parked, and helper.log is
//   rotated without parking: the predecessors shift first and helper.log takes the place of the
//   newest. Should helper.log then refuse to move, the shift has dropped only what the rotation
//   drops anyway, and a repeat moves nothing more, as the newest name is free by then.
// - What blocks a rotation for a while (another process holding helper.log or a predecessor
//   without delete sharing, a link swapped in for helper.log) leaves lines going to the open
//   file up to kHardCapBytes; lines beyond it are dropped until a rotation goes through.
// - A helper.log with more than one name (a hard link to a file of someone's choosing) or owned
//   by another account than the service's or Administrators is foreign, checked through the
//   open handle before the first write: it is never written to, rotated or deleted, and lines
//   are lost while it stands there.
class LogFile final : public Sink {
 public:
  // `program_data` is the value of the environment variable "ProgramData" as the caller read it
  // (absent when unset or not valid Unicode). It is looked at on the first write only.
  // `service_account` is the string SID of the account this process runs as: a helper.log owned
  // by anyone but it or Administrators is foreign.
  LogFile(os::Files& files, os::Clock& clock, std::optional<std::string> program_data,
          std::string service_account = std::string(kLocalSystem));
  ~LogFile();

  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // log_write: appends "<UTC timestamp>\t<message>\n", the message cut to kMaxMessageBytes and
  // escaped so that it is one line whatever it holds (see append_escaped). Synchronous; safe
  // from any thread. Never fails towards the caller: a line that cannot be written is lost.
  void write(std::string_view message) noexcept override;

 private:
  struct Paths {
    std::string folder;
    std::string current;                    // helper.log
    std::string rotating;                   // helper.log.rotating
    std::vector<std::string> predecessors;  // helper.log.1, helper.log.2
  };

  const Paths* paths();
  // The rest runs under mutex_.
  bool folder_is_plain();
  Entry entry(const std::string& path);
  bool place_newest(const std::string& newest);
  bool finish_pending_rotation();
  bool open_current();
  bool is_ours(os::AppendableFile& file) const;
  bool rotate();
  bool rotate_unopenable();
  void append(std::string_view line);

  os::Files& files_;
  os::Clock& clock_;
  std::optional<std::string> program_data_;

  std::once_flag paths_once_;
  std::optional<Paths> paths_;  // set once under paths_once_; absent: file logging is off

  std::mutex mutex_;
  std::unique_ptr<os::AppendableFile> file_;
  std::optional<std::chrono::steady_clock::time_point> rotation_retry_at_;
  bool line_cut_ = false;
  bool current_foreign_ = false;  // the last open found helper.log to be someone else's file
  std::string service_account_;  // the open file ends inside a line whose rest a write dropped
};

}  // namespace velaxis::log
