// System error texts against FormatMessageW itself: the rendering keeps the system's message as
// it is and takes off only the line end the system appends.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "os/error.h"
#include "os/utf8.h"

namespace velaxis::os {
namespace {

// The system's own text for `code`, with the trailing CR LF (and nothing else) removed; empty
// when the system has none.
std::string system_text(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n != 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return wide_to_utf8(text).value_or("<not UTF-16>");
}

TEST(Win32ErrorText, IsTheSystemsMessageWithItsFullStopThenTheCode) {
  // File not found, access denied, sharing violation, bad parameter, no service controller
  // (the console launch), and a Winsock code that Wine 8 has no text for (Windows has).
  for (std::uint32_t code : {2u, 5u, 32u, 87u, 1063u, 10048u}) {
    SCOPED_TRACE(code);
    const std::string system = system_text(code);
    const std::string expected = (system.empty() ? std::string("system error") : system) + " (os error " + std::to_string(code) + ")";
    EXPECT_EQ(os_error_from_code(code).message, expected);
    EXPECT_EQ(os_error_from_code(code).code, code);
  }
  // The point of the rule: these texts end with a full stop on Windows and Wine alike.
  const std::string not_found = system_text(2);
  ASSERT_TRUE(not_found.ends_with(".")) << not_found;
  EXPECT_TRUE(os_error_from_code(2).message.ends_with(". (os error 2)")) << os_error_from_code(2).message;
}

}  // namespace
}  // namespace velaxis::os
