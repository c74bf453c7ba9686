#include "launcher/command_line.h"

namespace velaxis::launcher {

std::string quote_argument(std::string_view arg) {
  const bool enclose = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  out.reserve(arg.size() + 2);
  if (enclose) out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes right before a quote escape it, so they are doubled and the quote escaped.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out.push_back(c);
  }
  // Before the closing quote the trailing run would escape it: double it.
  if (enclose) {
    out.append(backslashes, '\\');
    out.push_back('"');
  }
  return out;
}

std::string core_command_line(std::string_view path, std::string_view arg) {
  std::string line;
  line.reserve(path.size() + arg.size() + 5);
  line.push_back('"');
  line.append(path);
  line.append("\" ");
  line.append(quote_argument(arg));
  return line;
}

std::size_t utf16_units(std::string_view text) noexcept {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte starts a code point
    if (c >= 0xF0) ++units;           // four bytes: a surrogate pair
  }
  return units;
}

}  // namespace velaxis::launcher
