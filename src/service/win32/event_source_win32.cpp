#include "service/win32/event_source_win32.h"

#include <windows.h>

#include "messages.h"
#include "os/utf8.h"
#include "service/win32/service_name_win32.h"

namespace velaxis::service::win32 {

static_assert(static_cast<DWORD>(FailureEvent::start_failed) == VELAXIS_EVENT_START_FAILED);
static_assert(static_cast<DWORD>(FailureEvent::ended_unreported) == VELAXIS_EVENT_ENDED_UNREPORTED);

os::Result<void> report_failure_event(FailureEvent event, std::string_view text) {
  // Text that is not UTF-8 cannot be converted: the event says so instead of carrying it.
  std::wstring wide = os::utf8_to_wide(text).value_or(L"(the reason is not valid UTF-8)");
  HANDLE source = ::RegisterEventSourceW(nullptr, kServiceNameWide.data());
  if (source == nullptr) return std::unexpected(os::last_os_error());
  const wchar_t* strings[] = {wide.c_str()};
  const BOOL reported = ::ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, static_cast<DWORD>(event), nullptr, 1, 0,
                                       strings, nullptr);
  const auto error = reported ? os::OsError{} : os::last_os_error();
  ::DeregisterEventSource(source);
  if (!reported) return std::unexpected(error);
  return {};
}

void FailureEventSink::write(std::string_view message) noexcept {
  try {
    (void)report_failure_event(event_, message);
  } catch (...) {
    // Reporting never fails towards its caller: the event is lost, helper.log still has the line.
  }
}

}  // namespace velaxis::service::win32
