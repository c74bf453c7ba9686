#include <cstddef>

#include "os/named_pipes.h"
#include "os/utf8.h"

namespace velaxis::os {

namespace {

constexpr std::string_view kLocalPipePrefix = R"(\\.\pipe\)";
constexpr std::size_t kMaxPipeNameUnits = 256;

// UTF-16 units of valid UTF-8 text: one per code point, two for those beyond the BMP (the
// four-byte sequences).
std::size_t utf16_units(std::string_view utf8) noexcept {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte starts a code point
    if (c >= 0xF0) ++units;
  }
  return units;
}

}  // namespace

bool is_well_formed_pipe_name(std::string_view name) noexcept {
  if (!is_valid_utf8(name) || !name.starts_with(kLocalPipePrefix)) return false;
  const std::string_view rest = name.substr(kLocalPipePrefix.size());
  if (rest.empty() || rest.find('\\') != std::string_view::npos || rest.find('\0') != std::string_view::npos) return false;
  return utf16_units(name) <= kMaxPipeNameUnits;
}

}  // namespace velaxis::os
