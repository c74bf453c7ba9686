#pragma once

#include <string_view>

#include "log/sink.h"

namespace velaxis::log {

inline constexpr std::string_view kWatchdogTag = "[watchdog] ";

// The watchdog's writer: "[watchdog] " + message to standard error (when the process has one)
// and to `file` (helper.log in the product), which must outlive it.
class WatchdogSink final : public Sink {
 public:
  explicit WatchdogSink(Sink& file) : file_(file) {}

  void write(std::string_view message) noexcept override;

 private:
  Sink& file_;
};

}  // namespace velaxis::log
