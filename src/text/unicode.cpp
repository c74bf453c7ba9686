#include "text/unicode.h"

#include <cstddef>

#include "text/unicode_tables.h"
#include "text/utf8.h"

namespace velaxis::text {

namespace {

namespace tables = unicode_tables;

const tables::CaseRecord& case_record(char32_t c) noexcept {
  if (c >= tables::kCaseLimit) return tables::kCaseRecords[0];
  constexpr char32_t kOffsetMask = (char32_t{1} << tables::kCaseShift) - 1;
  const std::size_t block = tables::kCaseStage1[c >> tables::kCaseShift];
  return tables::kCaseRecords[tables::kCaseStage2[(block << tables::kCaseShift) | (c & kOffsetMask)]];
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
  std::string out;
  out.reserve(utf8.size());
  // The left half of the Final_Sigma context: the text so far ends in a cased code point and then
  // zero or more case-ignorable ones. A code point that is both cased and case-ignorable (U+0345,
  // modifier letters) sets it, as the definition's pattern matches it as the cased letter.
  bool after_cased = false;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto [cp, length] = decode_utf8(utf8, pos);
    if (length == 0) {
      out.push_back(utf8[pos]);
      after_cased = false;
      ++pos;
      continue;
    }
    const auto& record = case_record(cp);
    if (cp == tables::kFinalSigma && after_cased && !followed_by_cased(utf8, pos + length)) {
      append_utf8(out, tables::kFinalSigmaLower);
    } else if (record.flags & tables::kSpecialLower) {
      const auto& mapping = tables::kSpecialMappings[record.value];
      for (std::size_t i = 0; i < mapping.length; ++i) append_utf8(out, mapping.code_points[i]);
    } else {
      append_utf8(out, static_cast<char32_t>(static_cast<std::int32_t>(cp) + record.value));
    }
    after_cased = (record.flags & tables::kCased) || (after_cased && (record.flags & tables::kCaseIgnorable));
    pos += length;
  }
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
