#include "log/channel.h"

#include <mutex>

#include "log/message_bound.h"
#include "log/mirror_queue.h"
#include "sync/one_shot.h"

namespace velaxis::log {

// The running mirror: its queue and the worker's end signal.
struct LogChannel::Mirror {
  MirrorQueue queue;
  sync::OneShot<> worker_ended;

  void end_worker() { worker_ended.set(); }
  void wait_for_worker() { worker_ended.wait(); }
};

std::string join_logs_body(const std::vector<std::string>& entries) {
  std::size_t size = 0;
  for (const auto& e : entries) size += e.size() + 1;
  std::string body;
  body.reserve(size);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) body += '\n';
    body += entries[i];
  }
  return body;
}

LogChannel::LogChannel(LogFile& file, os::Threads& threads) : file_(file), threads_(threads) {}

LogChannel::~LogChannel() {
  if (mirror_) {
    mirror_->queue.close();
    mirror_->wait_for_worker();  // the worker writes through file_, which may go right after us
  }
}

LogChannel::Mirror* LogChannel::mirror() {
  // Concurrent first callers wait here for the one creator.
  std::call_once(mirror_once_, [this] {
    auto created = std::make_shared<Mirror>();
    auto started = threads_.start_detached(std::string(kMirrorThreadName), [m = created, &file = file_] {
      try {
        while (auto message = m->queue.pop()) file.write(*message);
      } catch (...) {
      }
      m->queue.close();  // a worker that ended takes no more messages
      m->end_worker();
    });
    if (!started) {
      // Not retried: from now on tagged messages reach RecentLines only.
      recent_.push("[ipc-out-mirror] disabled: worker spawn failed: " + started.error().message);
      return;
    }
    mirror_ = std::move(created);
  });
  return mirror_.get();
}

void LogChannel::write(std::string_view text) noexcept {
  try {
    std::string message = bounded_copy(text);
    if (!is_mirrored(message)) {
      recent_.push(std::move(message));
      return;
    }
    std::string copy = message;  // RecentLines and the mirror each own one
    recent_.push(std::move(message));
    if (Mirror* m = mirror()) (void)m->queue.try_push(copy);  // a full queue drops it from the file path
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

void LogChannel::write_lines(std::span<const std::string_view> messages, const FileShare& to_file) noexcept {
  try {
    recent_.push_all(messages);
    for (std::string_view message : messages) {
      if (!is_mirrored(message) || !to_file(message)) continue;
      std::string copy = bounded_copy(message);
      if (Mirror* m = mirror()) (void)m->queue.try_push(copy);
    }
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

std::vector<std::string> LogChannel::recent_lines_snapshot() const { return recent_.snapshot(); }

std::string LogChannel::logs_reply() const { return recent_.joined(); }

}  // namespace velaxis::log
