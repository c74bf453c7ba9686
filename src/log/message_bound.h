#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velaxis::log {

// No message the log keeps or writes is longer than this, whoever made it: the core's lines,
// and messages that quote a request (a session id, a path) or a file, whose text a local user
// chooses. A longer one keeps its first part and ends with a cut mark (" [N bytes cut]") that
// says how many bytes were left out, the whole within this bound.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024;

// Room kept for the cut mark: its longest form, with 20 digits, is 32 bytes.
inline constexpr std::size_t kCutMarkRoom = 32;

// How much of `text` a cut message keeps: at most kMaxMessageBytes - kCutMarkRoom bytes, ending
// before a character's continuation bytes, so that a valid UTF-8 text stays valid.
std::size_t kept_length(std::string_view text) noexcept;

// " [N bytes cut]".
std::string cut_mark(std::uint64_t cut_bytes);

// `message` itself when it fits; otherwise a new string of its kept part and the mark, so that
// the long original's memory goes with the original.
std::string bound_message(std::string message);
// The same for a message the caller does not own.
std::string bounded_copy(std::string_view message);

}  // namespace velaxis::log
