#pragma once

#include <functional>
#include <span>
#include <string_view>

namespace velaxis::log {

// Decides, for each message of a batch, whether it may also take a share of helper.log: for a
// source whose share of the file is rationed (the core's standard error).
using FileShare = std::function<bool(std::string_view message)>;

// Where every log line of the service goes: the log channel, helper.log itself, or a writer that
// forwards to one of them (the bounded "scm-log" thread, the watchdog's tag). A message has no
// timestamp and no line end; the sink adds what its destination needs. Safe from any thread, and
// never fails towards the caller: a line that cannot be written is lost.
class Sink {
 public:
  virtual ~Sink() = default;

  virtual void write(std::string_view message) noexcept = 0;

  // The messages of one batch in order, as write would take each one, except that a message
  // `to_file` refuses stays out of helper.log. A sink with nothing but the file (the default)
  // drops such a message; the log channel keeps it in the recent lines. For a reader of many
  // lines at once, which a sink may take under one lock.
  virtual void write_lines(std::span<const std::string_view> messages, const FileShare& to_file) noexcept {
    try {
      for (std::string_view message : messages) {
        if (to_file(message)) write(message);
      }
    } catch (...) {
      // Logging never fails towards its caller.
    }
  }

  // Every message of the batch in order, none rationed.
  void write_lines(std::span<const std::string_view> messages) noexcept {
    write_lines(messages, [](std::string_view) { return true; });
  }

 protected:
  Sink() = default;
  Sink(const Sink&) = default;
  Sink& operator=(const Sink&) = default;
};

// Keeps nothing: for a writer whose lines nobody reads (a benchmark, a test that looks elsewhere).
class NullSink final : public Sink {
 public:
  void write(std::string_view) noexcept override {}
  void write_lines(std::span<const std::string_view>, const FileShare&) noexcept override {}
};

}  // namespace velaxis::log
