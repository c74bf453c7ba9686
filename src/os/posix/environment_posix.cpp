/*
 * Looks up one environment variable; unset and non-UTF-8 values both give nullopt.
 */
#include <cstdlib>
#include <string>

#include "os/environment.h"
#include "os/utf8.h"

namespace velaxis::os {

std::optional<std::string> environment_variable(std::string_view name) {
  // getenv needs the terminating NUL that a string_view may lack.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace velaxis::os
