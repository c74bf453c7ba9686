#include <windows.h>

#include <string>

#include "os/environment.h"
#include "os/utf8.h"

namespace velaxis::os {

std::optional<std::string> environment_variable(std::string_view name) {
  auto wide_name = utf8_to_wide(name);
  if (!wide_name) return std::nullopt;
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string{};  // set and empty
    }
    if (n < value.size()) {
      value.resize(n);
      return wide_to_utf8(value);  // absent when it holds an unpaired surrogate
    }
    value.resize(n);  // n is the size needed, terminator included
  }
}

}  // namespace velaxis::os
