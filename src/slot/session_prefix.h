#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velaxis::slot {

// How much of a session id the log shows.
inline constexpr std::size_t kSessionPrefixScalars = 8;

// The first 8 Unicode scalar values of the text (not bytes), or the whole text when shorter.
// The text is UTF-8; a cut never falls inside a character.
std::string session_prefix(std::string_view session_id);

}  // namespace velaxis::slot
