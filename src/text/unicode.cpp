#include "text/unicode.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "text/ascii.h"
#include "text/unicode_tables.h"
#include "text/utf8.h"

namespace velaxis::text {

namespace {

namespace tables = unicode_tables;

constexpr const tables::CaseRecord& case_record(char32_t c) noexcept {
  if (c >= tables::kCaseLimit) return tables::kCaseRecords[0];
  constexpr char32_t kOffsetMask = (char32_t{1} << tables::kCaseShift) - 1;
  const std::size_t block = tables::kCaseStage1[c >> tables::kCaseShift];
  return tables::kCaseRecords[tables::kCaseStage2[(block << tables::kCaseShift) | (c & kOffsetMask)]];
}

// Paths are mostly ASCII: their flags in one small table spare the two-stage lookup.
constexpr auto kAsciiFlags = [] {
  std::array<std::uint8_t, 0x80> flags{};
  for (char32_t c = 0; c < 0x80; ++c) flags[c] = case_record(c).flags;
  return flags;
}();

static_assert([] {
  for (const auto flags : kAsciiFlags) {
    if ((flags & tables::kCased) && (flags & tables::kCaseIgnorable)) return false;
  }
  return true;
}(), "an ASCII run's context is decided by its last character that is not case-ignorable");

constexpr bool is_ascii(char c) noexcept { return static_cast<unsigned char>(c) < 0x80; }

constexpr bool continues_context(bool after_cased, std::uint8_t flags) noexcept {
  return (flags & tables::kCased) || (after_cased && (flags & tables::kCaseIgnorable));
}

// The right half of the Final_Sigma context, negated: whether the text from `pos` on starts with
// zero or more case-ignorable code points and then a cased one. A byte that starts no well-formed
// sequence is no code point, neither cased nor case-ignorable, so it ends the search.
bool followed_by_cased(std::string_view utf8, std::size_t pos) noexcept {
  while (pos < utf8.size()) {
    const auto [cp, length] = decode_utf8(utf8, pos);
    if (length == 0) return false;
    const auto flags = case_record(cp).flags;
    if (flags & tables::kCased) return true;
    if (!(flags & tables::kCaseIgnorable)) return false;
    pos += length;
  }
  return false;
}

}  // namespace

std::string to_lower_full(std::string_view utf8) {
  // No code point's lower-case form is longer in UTF-8 than one and a half times the code point
  // itself (the generator refuses data where one is), and an invalid byte is copied as one byte.
  const std::size_t bound = utf8.size() + utf8.size() / 2;
  std::string out;
  out.resize_and_overwrite(bound, [utf8](char* const begin, std::size_t) noexcept {
    char* end = begin;
    // The left half of the Final_Sigma context: the text so far ends in a cased code point and
    // then zero or more case-ignorable ones. A code point both cased and case-ignorable (U+0345,
    // modifier letters) sets it: the definition's pattern matches it as the cased letter.
    bool after_cased = false;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
      if (is_ascii(utf8[pos])) {
        const std::size_t first = pos;
        while (pos < utf8.size() && is_ascii(utf8[pos])) ++pos;
        for (std::size_t i = first; i < pos; ++i) *end++ = ascii_lower(utf8[i]);
        // No ASCII character is both cased and case-ignorable (checked above), so the context
        // after the run is decided by its last character that is not case-ignorable, if any.
        std::size_t last = pos;
        while (last > first && kAsciiFlags[static_cast<unsigned char>(utf8[last - 1])] == tables::kCaseIgnorable) --last;
        if (last > first) after_cased = kAsciiFlags[static_cast<unsigned char>(utf8[last - 1])] & tables::kCased;
        continue;
      }
      const auto [cp, length] = decode_utf8(utf8, pos);
      if (length == 0) {
        *end++ = utf8[pos];
        after_cased = false;
        ++pos;
        continue;
      }
      const auto& record = case_record(cp);
      if (cp == tables::kFinalSigma && after_cased && !followed_by_cased(utf8, pos + length)) {
        end = write_utf8(end, tables::kFinalSigmaLower);
      } else if (record.flags & tables::kSpecialLower) {
        const auto& mapping = tables::kSpecialMappings[record.value];
        for (std::size_t i = 0; i < mapping.length; ++i) end = write_utf8(end, mapping.code_points[i]);
      } else {
        end = write_utf8(end, static_cast<char32_t>(static_cast<std::int32_t>(cp) + record.value));
      }
      after_cased = continues_context(after_cased, record.flags);
      pos += length;
    }
    return static_cast<std::size_t>(end - begin);
  });
  return out;
}

bool is_white_space(char32_t c) noexcept {
  for (const auto& range : tables::kWhiteSpace) {
    if (c < range.first) return false;
    if (c <= range.last) return true;
  }
  return false;
}

}  // namespace velaxis::text
