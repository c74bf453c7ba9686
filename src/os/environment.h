#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velaxis::os {

// The value of an environment variable as UTF-8; absent when the variable is unset or its value
// is not valid Unicode (Windows: unpaired surrogates; natively: invalid UTF-8).
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace velaxis::os
