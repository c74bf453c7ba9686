#include <windows.h>

#include <string>

#include "os/error.h"
#include "os/utf8.h"

namespace velaxis::os {
namespace {

bool is_trailing_space(wchar_t c) noexcept { return c == L'\r' || c == L'\n' || c == L' ' || c == L'\t'; }

}  // namespace

OsError os_error_from_code(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n != 0 && buffer != nullptr) {
    // The system's text is kept as it is, its full stop included; only the line end that
    // FormatMessageW appends (and any white space before it) goes.
    std::wstring_view w(buffer, n);
    while (!w.empty() && is_trailing_space(w.back())) w.remove_suffix(1);
    text = wide_to_utf8(w).value_or(std::string{});
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  if (text.empty()) text = "system error";
  return make_os_error(code, std::move(text));
}

OsError last_os_error() { return os_error_from_code(::GetLastError()); }

// Synchronous Win32 file calls are not interrupted the way POSIX calls are.
bool is_interrupted(const OsError&) noexcept { return false; }

}  // namespace velaxis::os
