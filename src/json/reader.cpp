/*
 * Reads JSON from one input view with a single cursor that only moves forward, checking syntax
 * strictly as it goes. Containers are walked by a begin call followed by repeated next calls, with
 * the caller reading one value, or a key, colon and value, between them; finish then rejects
 * anything left over. The first error is kept with its position, and later read calls return false
 * without moving. Strings and numbers are first cut out as tokens, and a string with escapes is
 * decoded into a shared scratch buffer, so its view lasts only until the next such string.
 */
#include "json/reader.h"

#include <algorithm>

namespace velaxis::json {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Does not check cp; callers pass only values that are no surrogate and at most U+10FFFF. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A decoded string as it appears in messages: quoted, with quotes, backslashes and control
// characters escaped so that the message stays one readable line.
std::string quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control character
    // in the test below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

// Only the four white space bytes of JSON are skipped; anything else, a form feed or byte order
// mark included, is left for the caller to reject.
void Reader::skip_whitespace() noexcept {
  while (pos_ < input_.size()) {
    const char c = input_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

std::optional<char> Reader::peek() {
  skip_whitespace();
  if (at_end()) return std::nullopt;
  return input_[pos_];
}

// Always returns false, so callers can return its result directly. The offset is the number of
// input bytes taken as consumed, from which line and column are derived.
bool Reader::fail_at(std::size_t offset, std::string_view text) {
  // The first error is the real cause; a later one raised while unwinding must not replace it.
  if (error_) return false;
  // The clamp lets fail_at_next be used at the end of input too, where pos_ + 1 would lie past the
  // last byte.
  const std::string_view consumed = input_.substr(0, std::min(offset, input_.size()));
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(consumed.begin(), consumed.end(), '\n'));
  const std::size_t last_newline = consumed.rfind('\n');
  const std::size_t column = last_newline == std::string_view::npos ? consumed.size() : consumed.size() - last_newline - 1;
  std::string message(text);
  message += " at line " + std::to_string(line) + " column " + std::to_string(column);
  error_ = ReadError{std::move(message), line, column};
  return false;
}

// For problems found after the offending byte was consumed; fail_at_next is for those where the
// cursor still stands on it. Mixing them up shifts the reported column by one.
bool Reader::fail(std::string_view text) { return fail_at(pos_, text); }

bool Reader::fail_at_next(std::string_view text) { return fail_at(pos_ + 1, text); }

// The cursor must be on the opening bracket. Each success is paired with one decrement of depth_
// where the closing bracket is consumed, so the limit applies to nesting and not to the total
// number of containers.
bool Reader::enter() {
  if (depth_ >= kMaxDepth) return fail_at_next("recursion limit exceeded");
  ++depth_;
  ++pos_;
  return true;
}

bool Reader::begin_object() {
  if (error_) return false;
  // At the end of input peek gives nullopt, which also differs from the bracket, and invalid_type
  // then reports the EOF.
  if (peek() != '{') return invalid_type("a map");
  return enter();
}

// Pass first as true on the first call only: it decides whether a comma must come before the
// member. When more comes back true the cursor is on the key's opening quote, ready for read_key;
// when false the object is closed.
bool Reader::next_member(bool first, bool& more) {
  if (error_) return false;
  skip_whitespace();
  if (at_end()) return fail_at_next("EOF while parsing an object");
  char c = input_[pos_];
  if (c == '}') {
    ++pos_;
    --depth_;
    more = false;
    return true;
  }
  if (!first) {
    if (c != ',') return fail_at_next("expected `,` or `}`");
    ++pos_;
    skip_whitespace();
    if (at_end()) return fail_at_next("EOF while parsing a value");
    c = input_[pos_];
    // Checked before the key test so that {"a":1,} is reported as a trailing comma and not as a
    // bad key.
    if (c == '}') return fail_at_next("trailing comma");
  }
  if (c != '"') return fail_at_next("key must be a string");
  more = true;
  return true;
}

bool Reader::read_key(std::string_view& key) {
  if (error_) return false;
  if (peek() != '"') return fail_at_next("key must be a string");
  return string_token(key);
}

bool Reader::read_colon() {
  if (error_) return false;
  skip_whitespace();
  if (at_end()) return fail_at_next("EOF while parsing an object");
  if (input_[pos_] != ':') return fail_at_next("expected `:`");
  ++pos_;
  return true;
}

bool Reader::begin_array() {
  if (error_) return false;
  if (peek() != '[') return invalid_type("a sequence");
  return enter();
}

// Works like next_member, but with more true the cursor is on the first byte of the element, which
// has not been checked yet: in "[,1]" the comma is rejected by the read of the element.
bool Reader::next_element(bool first, bool& more) {
  if (error_) return false;
  skip_whitespace();
  if (at_end()) return fail_at_next("EOF while parsing a list");
  const char c = input_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    more = false;
    return true;
  }
  if (!first) {
    if (c != ',') return fail_at_next("expected `,` or `]`");
    ++pos_;
    skip_whitespace();
    if (at_end()) return fail_at_next("EOF while parsing a value");
    if (input_[pos_] == ']') return fail_at_next("trailing comma");
  }
  more = true;
  return true;
}

// Closes an array from which the caller wants no more elements. A further element is an error,
// told apart from a mere trailing comma: after two reads, "[1,2,3]" gives trailing characters and
// "[1,2,]" a trailing comma.
bool Reader::end_array() {
  if (error_) return false;
  skip_whitespace();
  if (at_end()) return fail_at_next("EOF while parsing a list");
  const char c = input_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    return true;
  }
  if (c != ',') return fail_at_next("expected `,` or `]`");
  ++pos_;
  skip_whitespace();
  if (at_end()) return fail_at_next("EOF while parsing a value");
  if (input_[pos_] == ']') return fail_at_next("trailing comma");
  return fail_at_next("trailing characters");
}

bool Reader::hex4(std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return fail("EOF while parsing a string");
    // The cursor moves before the check, so fail already counts the bad digit in the column.
    const int v = hex_value(input_[pos_++]);
    if (v < 0) return fail("invalid escape");
    out = out << 4 | static_cast<std::uint32_t>(v);
  }
  return true;
}

// Decodes the escape after a backslash into `out`. UTF-16 surrogates must come as a leading and
// a trailing escape in that order; either alone would not be a character.
bool Reader::escape(std::string& out) {
  if (at_end()) return fail("EOF while parsing a string");
  switch (input_[pos_++]) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail("invalid escape");
  }
  std::uint32_t cp = 0;
  if (!hex4(cp)) return false;
  // A trailing surrogate can only be valid as the second half of a pair, which the block below
  // consumes itself.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (at_end()) return fail("EOF while parsing a string");
    if (input_[pos_] != '\\') return fail_at_next("lone leading surrogate in hex escape");
    ++pos_;
    if (at_end()) return fail("EOF while parsing a string");
    if (input_[pos_] != 'u') return fail_at_next("lone leading surrogate in hex escape");
    ++pos_;
    std::uint32_t low = 0;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
  return true;
}

// One multi-byte UTF-8 sequence of a string, checked strictly (no overlong forms, no
// surrogates, nothing above U+10FFFF) because decoded strings are handed on as UTF-8.
bool Reader::utf8_sequence() {
  const auto lead = static_cast<unsigned char>(input_[pos_]);
  std::size_t length = 0;
  std::uint32_t cp = 0;
  // Leads 0x80 to 0xC1 and 0xF5 to 0xFF match no branch: they are continuation bytes, overlong
  // two-byte forms or values above U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    ++pos_;
    return fail("invalid unicode code point");
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos_ + i >= input_.size()) return fail_at(input_.size(), "EOF while parsing a string");
    const auto b = static_cast<unsigned char>(input_[pos_ + i]);
    if ((b & 0xC0) != 0x80) {
      // Moves to the byte that broke the sequence, so the column points there and not at the lead
      // byte.
      pos_ += i;
      return fail_at_next("invalid unicode code point");
    }
    cp = cp << 6 | (b & 0x3F);
  }
  pos_ += length;
  // Two-byte forms need no test here because their leads start at 0xC2. E0 80 80 decodes to 0 and
  // is overlong; ED A0 80 decodes to the surrogate 0xD800.
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return fail("invalid unicode code point");
  return true;
}

// The string at the cursor (which is on its opening quote). Without escapes the result views the
// input; with escapes it views the decoded copy in scratch_.
bool Reader::string_token(std::string_view& out) {
  ++pos_;
  // Start of the run of plain bytes not yet copied to scratch_. For ab\ncd, "ab" is copied at the
  // backslash, the escape adds the newline, and "cd" is copied at the closing quote.
  std::size_t segment = pos_;
  bool decoded = false;
  for (;;) {
    if (at_end()) return fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(input_[pos_]);
    if (c == '"') {
      if (decoded) {
        scratch_.append(input_.substr(segment, pos_ - segment));
        out = scratch_;
      } else {
        out = input_.substr(segment, pos_ - segment);
      }
      ++pos_;
      return true;
    }
    if (c == '\\') {
      // Cleared only at the first escape of this string; clearing at later ones would lose the
      // part already decoded.
      if (!decoded) scratch_.clear();
      decoded = true;
      scratch_.append(input_.substr(segment, pos_ - segment));
      ++pos_;
      if (!escape(scratch_)) return false;
      segment = pos_;
    } else if (c < 0x20) {
      ++pos_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    } else if (c >= 0x80) {
      if (!utf8_sequence()) return false;
    } else {
      ++pos_;
    }
  }
}

// The cursor must be on a minus sign or a digit, as input_[pos_] is read without an end check.
// Only the form is checked and the text is kept as a view; range is left to the callers.
bool Reader::number_token(Number& out) {
  const std::size_t start = pos_;
  out = Number{};
  if (input_[pos_] == '-') {
    out.negative = true;
    ++pos_;
  }
  // Takes one or more digits; none at all is an error, which rejects "-", "1." and "1e".
  auto digits = [this]() {
    if (at_end()) return fail("EOF while parsing a value");
    if (!is_digit(input_[pos_])) return fail_at_next("invalid number");
    while (!at_end() && is_digit(input_[pos_])) ++pos_;
    return true;
  };
  // A leading zero must stand alone: "0" and "0.5" pass, while "01" fails at the 1.
  if (!at_end() && input_[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(input_[pos_])) return fail_at_next("invalid number");
  } else if (!digits()) {
    return false;
  }
  if (!at_end() && input_[pos_] == '.') {
    // The notation decides, not the value: 1.0 and 1e3 do not count as integers, and read_unsigned
    // and read_signed refuse them.
    out.integer = false;
    ++pos_;
    if (!digits()) return false;
  }
  if (!at_end() && (input_[pos_] == 'e' || input_[pos_] == 'E')) {
    out.integer = false;
    ++pos_;
    if (!at_end() && (input_[pos_] == '+' || input_[pos_] == '-')) ++pos_;
    if (!digits()) return false;
  }
  out.text = input_.substr(start, pos_ - start);
  return true;
}

// Does not look at what follows the word: in "nullx" the x is caught by the next call, such as
// next_member or finish.
bool Reader::literal(std::string_view word) {
  for (const char expected : word) {
    if (at_end()) return fail("EOF while parsing a value");
    if (input_[pos_] != expected) return fail_at_next("expected ident");
    ++pos_;
  }
  return true;
}

// Always returns false. It consumes the unexpected value so that the message can quote it and the
// column falls after it; of an object or array only the opening bracket is consumed. If that value
// is itself malformed, its own syntax error is reported instead.
bool Reader::invalid_type(std::string_view expected) {
  if (error_) return false;
  skip_whitespace();
  if (at_end()) return fail("EOF while parsing a value");
  std::string what;
  switch (input_[pos_]) {
    case 'n':
      if (!literal("null")) return false;
      what = "null";
      break;
    case 't':
      if (!literal("true")) return false;
      what = "boolean `true`";
      break;
    case 'f':
      if (!literal("false")) return false;
      what = "boolean `false`";
      break;
    case '"': {
      std::string_view s;
      if (!string_token(s)) return false;
      what = "string " + quoted(s);
      break;
    }
    case '{': what = "map"; ++pos_; break;
    case '[': what = "sequence"; ++pos_; break;
    default: {
      if (input_[pos_] != '-' && !is_digit(input_[pos_])) return fail_at_next("expected value");
      Number n;
      if (!number_token(n)) return false;
      what = (n.integer ? "integer `" : "floating point `") + std::string(n.text) + "`";
    }
  }
  return fail("invalid type: " + what + ", expected " + std::string(expected));
}

bool Reader::read_string(std::string& out, std::string_view expected) {
  if (error_) return false;
  if (peek() != '"') return invalid_type(expected);
  std::string_view s;
  if (!string_token(s)) return false;
  // A copy is needed: s may view scratch_, which the next string with escapes overwrites.
  out.assign(s);
  return true;
}

bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  if (error_) return false;
  const auto c = peek();
  if (!c || (*c != '-' && !is_digit(*c))) return invalid_type(expected);
  Number n;
  if (!number_token(n)) return false;
  const auto invalid = [&](std::string_view kind) {
    return fail(std::string(kind) + ": " + (n.integer ? "integer `" : "floating point `") + std::string(n.text) +
                "`, expected " + std::string(expected));
  };
  if (!n.integer) return invalid("invalid type");
  // "-0" is the integer zero; any other negative integer is out of range.
  if (n.negative) {
    if (n.text != "-0") return invalid("invalid value");
    out = 0;
    return true;
  }
  std::uint64_t value = 0;
  for (const char d : n.text) {
    const auto digit = static_cast<std::uint64_t>(d - '0');
    // Tests before multiplying, so value never exceeds max or wraps. With max 255 and value 25,
    // the digit 5 gives 250 / 10 = 25 and passes; the digit 6 gives 249 / 10 = 24 and is refused.
    if (value > (max - digit) / 10) return invalid("invalid value");
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

bool Reader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) {
  if (error_) return false;
  const auto c = peek();
  if (!c || (*c != '-' && !is_digit(*c))) return invalid_type(expected);
  Number n;
  if (!number_token(n)) return false;
  const auto invalid = [&](std::string_view kind) {
    return fail(std::string(kind) + ": " + (n.integer ? "integer `" : "floating point `") + std::string(n.text) +
                "`, expected " + std::string(expected));
  };
  if (!n.integer) return invalid("invalid type");
  std::string_view digits = n.text;
  if (n.negative) digits.remove_prefix(1);
  // The magnitude is gathered as unsigned, so that the most negative value fits too.
  std::uint64_t limit = 0;
  // Negating min directly would overflow for the lowest int64 value; adding 1 first and restoring
  // it as unsigned gives 2^63. When the sign does not fit the range, limit stays 0 and only zero
  // gets through.
  if (n.negative && min < 0) limit = static_cast<std::uint64_t>(-(min + 1)) + 1;
  if (!n.negative && max > 0) limit = static_cast<std::uint64_t>(max);
  std::uint64_t magnitude = 0;
  for (const char d : digits) {
    const auto digit = static_cast<std::uint64_t>(d - '0');
    // The digit is compared first because limit - digit is unsigned and would wrap for a small
    // limit.
    if (digit > limit || magnitude > (limit - digit) / 10) return invalid("invalid value");
    magnitude = magnitude * 10 + digit;
  }
  std::int64_t value = static_cast<std::int64_t>(magnitude);
  // Subtracting 1 before the cast and again after the negation reaches -2^63 without a signed
  // overflow.
  if (n.negative && magnitude != 0) value = -static_cast<std::int64_t>(magnitude - 1) - 1;
  // The limit bounds only the side away from zero. With min 5, a 3 passes the loop and is refused
  // here.
  if (value < min || value > max) return invalid("invalid value");
  out = value;
  return true;
}

// The first letter sets out before the rest of the word is checked, so out counts only when the
// call returns true.
bool Reader::read_bool(bool& out) {
  if (error_) return false;
  const auto c = peek();
  if (c == 't') {
    out = true;
    return literal("true");
  }
  if (c == 'f') {
    out = false;
    return literal("false");
  }
  return invalid_type("a boolean");
}

bool Reader::read_null() {
  if (error_) return false;
  if (peek() != 'n') return invalid_type("null");
  return literal("null");
}

// Discards one value of any type but still checks its syntax in full. Number ranges are not
// checked, so 1e999 is skipped without an error. The recursion is bounded because every nested
// container goes through enter.
bool Reader::skip_value() {
  if (error_) return false;
  const auto c = peek();
  if (!c) return fail("EOF while parsing a value");
  switch (*c) {
    case '{': {
      if (!enter()) return false;
      bool more = true;
      // Left only through the returns, when the closing brace is consumed or an error occurs, so
      // this case cannot fall into the next.
      for (bool first = true;; first = false) {
        if (!next_member(first, more)) return false;
        if (!more) return true;
        std::string_view key;
        if (!read_key(key) || !read_colon() || !skip_value()) return false;
      }
    }
    case '[': {
      if (!enter()) return false;
      bool more = true;
      for (bool first = true;; first = false) {
        if (!next_element(first, more)) return false;
        if (!more) return true;
        if (!skip_value()) return false;
      }
    }
    case '"': {
      std::string_view s;
      return string_token(s);
    }
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default: {
      if (*c != '-' && !is_digit(*c)) return fail_at_next("expected value");
      Number n;
      return number_token(n);
    }
  }
}

// To be called once the top-level value has been read; without it, input such as "{} x" would be
// accepted. There the x is reported at column 4.
bool Reader::finish() {
  if (error_) return false;
  skip_whitespace();
  if (!at_end()) return fail_at_next("trailing characters");
  return true;
}

}  // namespace velaxis::json
