#include "slot/session_prefix.h"

namespace velaxis::slot {

namespace {

constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string session_prefix(std::string_view session_id) {
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < session_id.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(session_id[i]))) continue;
    // A lead byte: the start of the next scalar value.
    if (scalars == kSessionPrefixScalars) return std::string(session_id.substr(0, i));
    ++scalars;
  }
  return std::string(session_id);
}

}  // namespace velaxis::slot
