/*
 * Trims and splits UTF-8 text by walking it forward one character at a time. At each position both
 * functions test for a separator and otherwise step over the whole character, so a multi-byte one
 * is never cut. The results are views into the argument and hold only as long as its bytes do.
 */
#include "text/white_space.h"

#include "text/unicode.h"
#include "text/utf8.h"

namespace velaxis::text {
namespace {

// Length of the White_Space character at `pos`, or 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
  const Utf8Decoded d = decode_utf8(s, pos);
  if (d.length == 0 || !is_white_space(d.code_point)) return 0;
  return d.length;
}

// A byte that does not decode counts as one, so the walks below always advance.
std::size_t character_length(std::string_view s, std::size_t pos) {
  const Utf8Decoded d = decode_utf8(s, pos);
  return d.length == 0 ? 1 : d.length;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t n = white_space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  // The end of the last character that is not white space.
  std::size_t end = begin;
  // Inner white space is passed over but kept once a later character moves `end`: for "a b " it
  // goes to 1, then 3, which drops only the last space.
  for (std::size_t pos = begin; pos < s.size();) {
    const std::size_t ws = white_space_at(s, pos);
    if (ws != 0) {
      pos += ws;
      continue;
    }
    pos += character_length(s, pos);
    end = pos;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_at_white_space(std::string_view s, std::string_view also) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t sep = white_space_at(s, pos);
    if (sep == 0 && also.find(s[pos]) != std::string_view::npos) sep = 1;
    if (sep != 0) {
      pieces.push_back(s.substr(start, pos - start));
      pos += sep;
      start = pos;
      continue;
    }
    pos += character_length(s, pos);
  }
  // The rest is a piece even when empty: "a," split at "," gives "a" and "", and empty text gives
  // one empty piece.
  pieces.push_back(s.substr(start));
  return pieces;
}

}  // namespace velaxis::text
