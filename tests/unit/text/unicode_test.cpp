/*
 * Checks to_lower_full and is_white_space against fixed tables. Well-formed cases are written as
 * code points, turned into UTF-8 by the local utf8() on both sides and compared as bytes;
 * ill-formed ones are given as raw bytes, since code points cannot express them. Capital sigma has
 * a table of its own, because its lower case depends on the text around it. The white space tests
 * walk the whole code space and then try values beyond it.
 */
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace velaxis::text {
namespace {

// Encodes the expected texts here rather than with the product's encoder, so that a fault in that
// encoder cannot hide in both sides of a comparison.
std::string utf8(std::u32string_view text) {
  // Each branch puts the top bits in the lead byte and six bits in each byte after it. U+0130
  // takes the second branch: 0x130 >> 6 is 4, giving C4, and the low six bits are 0x30, giving B0.
  // Surrogates and values past U+10FFFF are not checked for, so the callers must pass scalar
  // values only.
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return out;
}

// The views point at string literals, which live as long as the program; the last field names the
// case in a failure's trace.
struct Case {
  std::u32string_view text;
  std::u32string_view lower;
  const char* what;
};

// Holds no capital sigma, so each result here is independent of context. The NUL case passes its
// length of 3, because a view made from the bare literal would end at the NUL after one character.
constexpr Case kMappings[] = {
    {U"", U"", "empty"},
    {U"C:\\Program Files\\Velaxis\\CORE.EXE", U"c:\\program files\\velaxis\\core.exe", "ASCII"},
    {{U"A\0B", 3}, {U"a\0b", 3}, "NUL kept"},
    {U"\u0130", U"i\u0307", "capital I with dot: two code points (SpecialCasing)"},
    {U"\u0130STANBUL", U"i\u0307stanbul", "no Turkish rule: the mapping is language-neutral"},
    {U"I\u0307", U"i\u0307", "capital I with a combining dot"},
    {U"\u1E9E", U"\u00DF", "capital sharp s"},
    {U"\u00DF\uFB00\u0149", U"\u00DF\uFB00\u0149", "lower case with upper-case expansions stays"},
    {U"\u2126\u212A\u212B", U"\u03C9k\u00E5", "ohm, kelvin and angstrom signs"},
    {U"\u13A0\u13EF\u13F0\u13F5", U"\uAB70\uABBF\u13F8\u13FD", "Cherokee capitals"},
    {U"\uAB70\u13F8", U"\uAB70\u13F8", "Cherokee small letters stay"},
    {U"\u10A0\u10C5\u10C7\u10CD", U"\u2D00\u2D25\u2D27\u2D2D", "Georgian Asomtavruli"},
    {U"\u1C90\u1CBF", U"\u10D0\u10FF", "Georgian Mtavruli"},
    {U"\u10D0\u2D00", U"\u10D0\u2D00", "Georgian Mkhedruli and Nuskhuri stay"},
    {U"\u01C4\u01C5\u01C6", U"\u01C6\u01C6\u01C6", "DZ with caron: upper, title, lower"},
    {U"\u1F88\u1FBC\u1FFC", U"\u1F80\u1FB3\u1FF3", "Greek with prosgegrammeni: simple mapping"},
    {U"\u023A\u023E\u2C6F", U"\u2C65\u2C66\u0250", "Latin capitals whose lower case is longer in UTF-8"},
    {U"\u216B\u24B6\uFF21", U"\u217B\u24D0\uFF41", "roman numeral, circled and fullwidth letters"},
    {U"\U00010400\U00010570\U0001E900\U0001E921", U"\U00010428\U00010597\U0001E922\U0001E943",
     "Deseret, Vithkuqi, Adlam"},
    {U"\u0041\u030A\u212B", U"\u0061\u030A\u00E5", "no normalisation"},
    {U"\U0001F600\U0010FFFF\uFFFF", U"\U0001F600\U0010FFFF\uFFFF", "uncased code points stay"},
};

constexpr Case kFinalSigma[] = {
    {U"\u03A3", U"\u03C3", "alone: nothing cased before"},
    {U"\u0391\u03A3", U"\u03B1\u03C2", "at the end of a word"},
    {U"\u03A3\u0391\u03A3", U"\u03C3\u03B1\u03C2", "at the start and at the end"},
    {U"\u0391\u03A3\u0392", U"\u03B1\u03C3\u03B2", "inside a word"},
    {U"\u0391\u03A3\u03A3", U"\u03B1\u03C3\u03C2", "a sigma is cased itself"},
    {U"\u0391\u03A3 \u0392", U"\u03B1\u03C2 \u03B2", "space after"},
    {U"\u0391 \u03A3", U"\u03B1 \u03C3", "space before"},
    {U"1\u03A3", U"1\u03C3", "digit before"},
    {U"\u0391\u03A31", U"\u03B1\u03C21", "digit after"},
    {U"C:\\\u039F\u0394\u039F\u03A3\\\u03A3.EXE", U"c:\\\u03BF\u03B4\u03BF\u03C2\\\u03C3.exe", "path parts"},
    {U"\u0391'\u03A3", U"\u03B1'\u03C2", "apostrophe (case-ignorable) before"},
    {U"\u0391.:\u03A3", U"\u03B1.:\u03C2", "full stop and colon (case-ignorable) before"},
    {U"A'.\u03A3", U"a'.\u03C2", "ASCII letter and case-ignorables before"},
    {U"\u0391 '\u03A3", U"\u03B1 '\u03C3", "a space before the case-ignorables"},
    {U"\u0391\u03A3'", U"\u03B1\u03C2'", "case-ignorable after, then the end"},
    {U"\u0391\u03A3' \u0392", U"\u03B1\u03C2' \u03B2", "case-ignorable after, then a space"},
    {U"\u0391\u03A3'\u0392", U"\u03B1\u03C3'\u03B2", "case-ignorable after, then a cased letter"},
    {U"\u0391\u0301\u03A3", U"\u03B1\u0301\u03C2", "combining accent before"},
    {U"\u0391\u03A3\u0301\u0392", U"\u03B1\u03C3\u0301\u03B2", "combining accent, then a cased letter"},
    {U"\u0391\u03A3\u00AD\u200D\u0392", U"\u03B1\u03C3\u00AD\u200D\u03B2", "format characters are case-ignorable"},
    {U"\u0391\U000E0100\u03A3", U"\u03B1\U000E0100\u03C2", "the last case-ignorable block"},
    {U"\u00AA\u03A3", U"\u00AA\u03C2", "feminine ordinal is cased"},
    {U"\u2160\u03A3", U"\u2170\u03C2", "roman numeral is cased"},
    {U"\u02B0\u03A3", U"\u02B0\u03C2", "cased and case-ignorable: the cased letter before"},
    {U"\u0391\u03A3\u02B0", U"\u03B1\u03C3\u02B0", "cased and case-ignorable: the cased letter after"},
    {U"\u0345\u03A3\u0345", U"\u0345\u03C3\u0345", "ypogegrammeni is both too"},
    {U"\u0345\u03A3", U"\u0345\u03C2", "ypogegrammeni before"},
};

TEST(ToLowerFull, MapsByTheFullLowerCaseMapping) {
  for (const auto& c : kMappings) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(to_lower_full(utf8(c.text)), utf8(c.lower));
  }
}

TEST(ToLowerFull, WritesWellFormedUtf8) {
  // Raw bytes on both sides keep this test independent of utf8(), which would otherwise be trusted
  // in every well-formed case. Here two bytes become three: i, then U+0307 as CC 87.
  EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");                    // U+0130
  EXPECT_EQ(to_lower_full("\xC8\xBA"), "\xE2\xB1\xA5");                 // U+023A to U+2C65
  EXPECT_EQ(to_lower_full("\xE2\x84\xA6"), "\xCF\x89");                 // U+2126 to U+03C9
  EXPECT_EQ(to_lower_full("\xF0\x90\x90\x80"), "\xF0\x90\x90\xA8");     // U+10400 to U+10428
}

TEST(ToLowerFull, HoldsTextThatGrowsByHalf) {
  // U+0130 and U+023A take two bytes and their lower-case forms three: the most any mapping grows.
  std::u32string text, lower;
  // Each round adds 2 + 2 bytes to the input and 1 + 2 + 3 to the expected text, so 4000 bytes
  // grow to 6000.
  for (int i = 0; i < 1000; ++i) {
    text += U"\u0130\u023A";
    lower += U"i\u0307\u2C65";
  }
  EXPECT_EQ(to_lower_full(utf8(text)), utf8(lower));
  // Short texts whose growth comes at the very end: 3 bytes become 4 here, and 2 become 3 in the
  // next check.
  EXPECT_EQ(to_lower_full(utf8(U"a\u0130")), utf8(U"ai\u0307"));
  EXPECT_EQ(to_lower_full(utf8(U"\u023A")), utf8(U"\u2C65"));
}

TEST(ToLowerFull, ChoosesFinalSigmaByItsContextInTheWholeString) {
  for (const auto& c : kFinalSigma) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(to_lower_full(utf8(c.text)), utf8(c.lower));
  }
}

TEST(ToLowerFull, LooksAcrossLongRunsOfCaseIgnorables) {
  // Long enough that a search for context limited to a small window would miss the letter at the
  // far end.
  const std::string run(5000, '\'');
  // The look back must cross the whole run to find the alpha, which makes the sigma final.
  EXPECT_EQ(to_lower_full(utf8(U"\u0391") + run + utf8(U"\u03A3")), utf8(U"\u03B1") + run + utf8(U"\u03C2"));
  // The look ahead must cross the run to reach the B, so the sigma is not final; in the next check
  // the run ends the string and it is.
  EXPECT_EQ(to_lower_full(utf8(U"\u0391\u03A3") + run + "B"), utf8(U"\u03B1\u03C3") + run + "b");
  EXPECT_EQ(to_lower_full(utf8(U"\u0391\u03A3") + run), utf8(U"\u03B1\u03C2") + run);
}

struct Bytes {
  std::string_view text;
  std::string_view lower;
  const char* what;
};

// Literals are split where a letter such as B follows an escape, because \x takes every hex digit
// after it and \xBFB would be one escape. In the truncated cases only the broken bytes are copied
// as they are: after E2 84 the sequence C3 80 is still read and becomes C3 A0. In the last two
// cases FF is neither cased nor case-ignorable, so the search for context stops there.
constexpr Bytes kInvalid[] = {
    {"\x80", "\x80", "lone continuation byte"},
    {"A\xBF" "B", "a\xBF" "b", "continuation byte between letters"},
    {"\xC0\xAF\xC1\xBF", "\xC0\xAF\xC1\xBF", "overlong two-byte forms"},
    {"\xE0\x80\xAF", "\xE0\x80\xAF", "overlong three-byte form"},
    {"\xF0\x80\x80\xAF", "\xF0\x80\x80\xAF", "overlong four-byte form"},
    {"\xED\xA0\x80\xED\xBF\xBF", "\xED\xA0\x80\xED\xBF\xBF", "surrogates"},
    {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80", "past U+10FFFF"},
    {"\xF5\x80\x80\x80\xFE\xFF", "\xF5\x80\x80\x80\xFE\xFF", "bytes that never start a sequence"},
    {"\xC3", "\xC3", "truncated at the end"},
    {"\xE2\x84", "\xE2\x84", "truncated three-byte sequence at the end"},
    {"\xC3" "A", "\xC3" "a", "truncated before ASCII: the letter is read"},
    {"\xE2\x84" "\xC3\x80", "\xE2\x84" "\xC3\xA0", "truncated before a well-formed sequence"},
    {"\xF0\x90\x90" "\xF0\x90\x90\x80", "\xF0\x90\x90" "\xF0\x90\x90\xA8", "truncated four-byte sequence"},
    {"\xCE\x91\xFF\xCE\xA3", "\xCE\xB1\xFF\xCF\x83", "an invalid byte ends the context before a sigma"},
    {"\xCE\x91\xCE\xA3\xFF" "B", "\xCE\xB1\xCF\x82\xFF" "b", "and the one after it"},
};

TEST(ToLowerFull, CopiesInvalidUtf8Unchanged) {
  for (const auto& c : kInvalid) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(to_lower_full(c.text), c.lower);
  }
}

TEST(IsWhiteSpace, HoldsExactlyTheWhiteSpaceCodePoints) {
  // Must stay in ascending order, since the loop below collects in that order and the vectors are
  // compared element by element.
  const std::vector<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                          0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                          0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                          0x2029, 0x202F, 0x205F, 0x3000};
  std::vector<char32_t> found;
  // Goes through every value up to the last code point, surrogates included, so one code point too
  // many fails as surely as one too few.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_white_space(c)) found.push_back(c);
  }
  EXPECT_EQ(found, expected);
}

TEST(IsWhiteSpace, RefusesLookAlikesAndValuesPastTheCodeSpace) {
  // Zero width space, the byte order mark and the Mongolian vowel separator (white space before
  // Unicode 6.3) are not; nor are the information separators that some libraries count.
  for (const char32_t c : {U'\u200B', U'\uFEFF', U'\u180E', U'\u001C', U'\u001F', U'\u00AD'}) {
    // The cast prints the number; C++20 deletes the stream operator for char32_t on a narrow
    // stream.
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  // The first value past the code space and the largest the type can hold; both are written as
  // numbers because a character escape cannot name them.
  EXPECT_FALSE(is_white_space(char32_t{0x110000}));
  EXPECT_FALSE(is_white_space(char32_t{0xFFFFFFFF}));
}

}  // namespace
}  // namespace velaxis::text
