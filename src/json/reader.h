#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/read_error.h"

namespace velaxis::json {

// A strict streaming reader over one JSON text (RFC 8259), for code that decodes typed values
// straight from the bytes: there is no document tree. Records (record.h) drive it; each call
// consumes one piece of syntax and reports success. The first failure is kept with its position
// and every later call fails at once, so callers simply return false upwards.
//
// Nesting is bounded (kMaxDepth) so that hostile input cannot exhaust the stack; nothing is
// allocated beyond copies of decoded strings, which are never longer than the input.
class Reader {
 public:
  static constexpr std::size_t kMaxDepth = 128;

  explicit Reader(std::string_view input) noexcept : input_(input) {}

  // The next significant byte after white space, without consuming it; nullopt at the end.
  std::optional<char> peek();

  // Objects: begin_object() consumes '{'. next_member() moves to the next member, setting `more`;
  // on the closing '}' it consumes it and sets `more` false. After `more`, read_key() and
  // read_colon(), then one value.
  bool begin_object();
  bool next_member(bool first, bool& more);
  // The view stays valid until the next string is read.
  bool read_key(std::string_view& key);
  bool read_colon();

  // Arrays: begin_array() consumes '['; next_element() as next_member(), then one value.
  // end_array() closes an array whose reader wants no more elements: anything but ']' is
  // "trailing characters" (or a syntax error).
  bool begin_array();
  bool next_element(bool first, bool& more);
  bool end_array();

  // Typed values. A value of another kind fails with "invalid type: {value}, expected {expected}".
  bool read_string(std::string& out, std::string_view expected = "a string");
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
  // A whole number in [min, max]; a fraction or an exponent is the wrong type.
  bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
  bool read_bool(bool& out);
  bool read_null();
  bool skip_value();

  // Consumes the value at the cursor to name it in "invalid type: {}, expected {}" and fails.
  bool invalid_type(std::string_view expected);

  // After the one top-level value: only white space may follow.
  bool finish();

  // Fails with `text`, positioned after what has been consumed so far.
  bool fail(std::string_view text);

  bool failed() const noexcept { return error_.has_value(); }
  const ReadError& error() const noexcept { return *error_; }

 private:
  struct Number {
    std::string_view text;
    bool integer = true;  // no fraction, no exponent
    bool negative = false;
  };

  void skip_whitespace() noexcept;
  bool at_end() const noexcept { return pos_ >= input_.size(); }
  // Fails counting the byte at the cursor as read (the byte that showed the problem).
  bool fail_at_next(std::string_view text);
  bool fail_at(std::size_t offset, std::string_view text);
  bool enter();
  bool string_token(std::string_view& out);
  bool escape(std::string& out);
  bool hex4(std::uint32_t& out);
  bool utf8_sequence();
  bool number_token(Number& out);
  bool literal(std::string_view word);

  std::string_view input_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::string scratch_;
  std::optional<ReadError> error_;
};

}  // namespace velaxis::json
