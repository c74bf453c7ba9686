#include "log/watchdog_sink.h"

#include <string>

#include "os/standard_error.h"

namespace velaxis::log {

void WatchdogSink::write(std::string_view message) noexcept {
  try {
    std::string tagged(kWatchdogTag);
    tagged += message;
    tagged += '\n';
    (void)os::write_standard_error(tagged);  // a service normally has no standard error
    tagged.pop_back();
    file_.write(tagged);
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

}  // namespace velaxis::log
