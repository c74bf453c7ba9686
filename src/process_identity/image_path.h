#pragma once

#include <string>
#include <string_view>

namespace velaxis::process_identity {

// The form in which two executable paths are compared, never shown: every leading "\\?\"
// removed, then the full Unicode lower-case mapping (final sigma included).
std::string normalize_image_path(std::string_view path);

}  // namespace velaxis::process_identity
