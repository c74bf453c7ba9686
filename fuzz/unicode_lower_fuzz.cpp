// Feeds arbitrary bytes to to_lower_full. Beyond the sanitizers (the output is written into a
// buffer sized for the largest growth a mapping has) it checks what holds for every input: the
// output is well-formed UTF-8 exactly when the input is, since invalid bytes are copied and
// lower-case forms are well-formed; it is at most one and a half times as long; and lowering it
// again changes nothing, since every lower-case form is its own lower case and none holds a
// capital sigma.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/unicode.h"
#include "text/utf8.h"

namespace {

bool well_formed(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const auto decoded = velaxis::text::decode_utf8(s, pos);
    if (decoded.length == 0) return false;
    pos += decoded.length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string lower = velaxis::text::to_lower_full(input);
  if (well_formed(lower) != well_formed(input)) std::abort();
  if (lower.size() > size + size / 2) std::abort();
  if (velaxis::text::to_lower_full(lower) != lower) std::abort();
  return 0;
}
