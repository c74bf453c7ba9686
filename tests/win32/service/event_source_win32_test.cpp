// The service's events in the Application log: the message table in velaxis-helper.exe gives
// each event id its sentence with the reason put in, and reporting an event succeeds. Wine keeps
// no event log (ReportEventW is a stub that succeeds), so what the Event Viewer would show is read
// here from the message table itself, as the Event Viewer reads it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "os/utf8.h"
#include "service/win32/event_source_win32.h"

namespace {

using velaxis::service::win32::FailureEvent;

std::wstring helper_exe() {
  std::wstring path = L"Z:" + velaxis::os::utf8_to_wide(VELAXIS_HELPER_EXE).value();
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

// The event's text as the Event Viewer makes it: the message of `id` in the executable's
// table, with the one insertion string.
std::string event_text(HMODULE module, FailureEvent id, const wchar_t* reason) {
  wchar_t* text = nullptr;
  const DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(reason)};
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_ARGUMENT_ARRAY, module,
      static_cast<DWORD>(id), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&text), 0,
      reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args)));
  if (length == 0) return "<no message: " + std::to_string(::GetLastError()) + ">";
  std::wstring message(text, length);
  ::LocalFree(text);
  return velaxis::os::wide_to_utf8(message).value_or("<not UTF-16>");
}

TEST(EventSource, TheMessageTableGivesEachEventItsSentenceAndReason) {
  HMODULE module = ::LoadLibraryExW(helper_exe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr) << ::GetLastError();
  struct Case {
    FailureEvent id;
    const char* text;
  };
  const Case cases[] = {
      {FailureEvent::start_failed,
       "The Velaxis helper service could not start: bind 127.0.0.1:47991 failed: in use\r\n"},
      {FailureEvent::ended_unreported,
       "The Velaxis helper service ended its process without a last report to the service control manager: "
       "bind 127.0.0.1:47991 failed: in use\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(event_text(module, c.id, L"bind 127.0.0.1:47991 failed: in use"), c.text);
  }
  ::FreeLibrary(module);
}

TEST(EventSource, ReportingAnEventSucceeds) {
  for (const auto id : {FailureEvent::start_failed, FailureEvent::ended_unreported}) {
    const auto reported = velaxis::service::win32::report_failure_event(id, "a test of the event source");
    EXPECT_TRUE(reported) << reported.error().message;
  }
}

}  // namespace
