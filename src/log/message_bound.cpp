#include "log/message_bound.h"

namespace velaxis::log {
namespace {

constexpr bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string cut(std::string_view message) {
  const std::size_t kept = kept_length(message);
  std::string mark = cut_mark(message.size() - kept);
  std::string out;
  out.reserve(kept + mark.size());
  out.append(message.substr(0, kept));
  out += mark;
  return out;
}

}  // namespace

std::size_t kept_length(std::string_view text) noexcept {
  std::size_t n = kMaxMessageBytes - kCutMarkRoom;
  if (text.size() <= n) return text.size();
  // A UTF-8 character has at most three continuation bytes; past that the text is not UTF-8
  // anyway and is cut where it is.
  for (int i = 0; i < 3 && n > 0 && is_continuation(text[n]); ++i) --n;
  return n;
}

std::string cut_mark(std::uint64_t cut_bytes) { return " [" + std::to_string(cut_bytes) + " bytes cut]"; }

std::string bound_message(std::string message) {
  if (message.size() <= kMaxMessageBytes) return message;
  return cut(message);
}

std::string bounded_copy(std::string_view message) {
  if (message.size() <= kMaxMessageBytes) return std::string(message);
  return cut(message);
}

}  // namespace velaxis::log
