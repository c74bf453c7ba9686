#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log/file.h"
#include "log/recent_lines.h"
#include "log/sink.h"
#include "os/threads.h"

namespace velaxis::log {

// The tag of request handling's messages: only these are mirrored into helper.log.
inline constexpr std::string_view kMirroredTag = "[ipc-out]";
inline constexpr std::string_view kMirrorThreadName = "ipc-out-mirror";

// True when the message starts with exactly "[ipc-out]": case-sensitive, at the very start.
constexpr bool is_mirrored(std::string_view message) { return message.starts_with(kMirroredTag); }

// The body of the /logs reply: the entries (each ending with LF) joined by one LF.
std::string join_logs_body(const std::vector<std::string>& entries);

// The general log sink of the service: every message, cut to kMaxMessageBytes, is kept in
// RecentLines, and "[ipc-out]" messages are handed to the "ipc-out-mirror" worker, which writes
// them to helper.log. Never waits for the disk. One object per process, created by the
// composition root; tests make their own.
class LogChannel final : public Sink {
 public:
  LogChannel(LogFile& file, os::Threads& threads);
  // Closes the mirror's queue and waits for the worker to write what is queued and end. A
  // process keeps its channel until it exits.
  ~LogChannel();

  LogChannel(const LogChannel&) = delete;
  LogChannel& operator=(const LogChannel&) = delete;

  // Safe from any thread; takes the RecentLines lock for one push and never blocks on the
  // mirror (a full queue drops the message from the file path only).
  void write(std::string_view message) noexcept override;

  // write for each message in order, with one RecentLines lock for all of them: for a reader of
  // many lines at once (the core's stderr mirror), which would otherwise pay a lock and an
  // allocation per line that a later line of the same batch evicts anyway. A tagged message goes
  // to helper.log only when `to_file` admits it; every one is kept in RecentLines.
  using Sink::write_lines;
  void write_lines(std::span<const std::string_view> messages, const FileShare& to_file) noexcept override;

  std::vector<std::string> recent_lines_snapshot() const;
  // The bytes RecentLines holds now (see RecentLines::bytes).
  std::size_t recent_bytes() const { return recent_.bytes(); }

  // The /logs reply body, copied once from RecentLines (at most RecentLines::kMaxBytes and its
  // LFs); the log files are not read.
  std::string logs_reply() const;

 private:
  struct Mirror;
  Mirror* mirror();  // created on the first tagged message; null when disabled

  LogFile& file_;
  os::Threads& threads_;
  RecentLines recent_;

  std::once_flag mirror_once_;
  std::shared_ptr<Mirror> mirror_;  // shared with the worker; null when the worker did not start
};

}  // namespace velaxis::log
