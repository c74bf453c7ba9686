/*
 * Makes a comparison key from the text alone, so \\?\C:\Core.EXE and c:\core.exe come out equal.
 */
#include "process_identity/image_path.h"

#include "text/unicode.h"

namespace velaxis::process_identity {

namespace {

// Unescaped, this is the four characters \\?\.
constexpr std::string_view kWin32FilePrefix = "\\\\?\\";

}  // namespace

std::string normalize_image_path(std::string_view path) {
  while (path.starts_with(kWin32FilePrefix)) path.remove_prefix(kWin32FilePrefix.size());
  return text::to_lower_full(path);
}

}  // namespace velaxis::process_identity
