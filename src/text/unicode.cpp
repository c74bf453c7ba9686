#include "text/unicode.h"

#include "text/ascii.h"

namespace velaxis::text {

std::string to_lower_full(std::string_view utf8) {
  std::string out(utf8);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20;
}

}  // namespace velaxis::text
