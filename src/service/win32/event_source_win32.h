#pragma once

// The service's event source in the Windows Application log: the failures an administrator's
// usual tools (Event Viewer, Get-WinEvent) should show with their reason, beside helper.log.
// The source is registered by `velaxis-ctl install` (EventLog\Application\VelaxisHelperService,
// naming velaxis-helper.exe as its message file) and removed by `velaxis-ctl uninstall`.

#include <cstdint>
#include <string_view>

#include "log/sink.h"
#include "os/error.h"

namespace velaxis::service::win32 {

// The event ids of the message table (messages.mc): error severity, ids 1 and 2.
enum class FailureEvent : std::uint32_t {
  start_failed = 0xC0000001,      // "The Velaxis helper service could not start: %1"
  ended_unreported = 0xC0000002,  // "... ended its process without a last report to the SCM: %1"
};

// One error event with `text` as its one insertion string. Synchronous: the event log service
// is asked over RPC, so callers bound the wait (ScmLog does).
os::Result<void> report_failure_event(FailureEvent event, std::string_view text);

// report_failure_event for every message written, a failure to report ignored: for ScmLog to
// bound. Synchronous, as report_failure_event is.
class FailureEventSink final : public log::Sink {
 public:
  explicit FailureEventSink(FailureEvent event) : event_(event) {}
  void write(std::string_view message) noexcept override;

 private:
  FailureEvent event_;
};

}  // namespace velaxis::service::win32
