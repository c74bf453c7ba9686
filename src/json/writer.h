#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "json/value.h"

namespace velaxis::json {

// Why a document could not be written. The only cause a correct caller meets is text that is not
// UTF-8: JSON text is UTF-8, and passing the bytes on would hand the client a broken document.
struct WriteError {
  std::string message;

  friend bool operator==(const WriteError&, const WriteError&) = default;
};

// A compact writer (no blanks, no line breaks): members come out in the order they are written,
// which is how fixed records keep their declared order. Value objects (Object) bring their own
// byte order of names. Strings are escaped by the JSON rules: quote, backslash and control
// characters; everything else passes through as UTF-8. Arrays hold values one after another,
// each written with the calls below, objects and arrays included.
class Writer {
 public:
  Writer& begin_object();
  Writer& key(std::string_view name);
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();

  Writer& string(std::string_view text);
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Writer& number(I n) {
    separate();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    out_.append(buffer, result.ptr);
    return *this;
  }
  Writer& boolean(bool b);
  Writer& null();
  Writer& value(const Value& v);
  Writer& object(const Object& o);

  // The document, or the first problem met while writing it (text that is not UTF-8, an object
  // left open, an array closed as an object).
  std::expected<std::string, WriteError> finish() &&;

 private:
  // Before every value: the comma that parts it from the one before it in an array.
  void separate();
  Writer& close(char bracket);

  std::string out_;
  std::string open_;  // the brackets still open, innermost last: '{' or '['
  std::optional<WriteError> error_;
};

std::expected<std::string, WriteError> write(const Value& value);

// Writes a record compactly with its members in declaration order.
template <class T>
  requires Described<T>
std::expected<std::string, WriteError> write_record(const T& record) {
  Writer w;
  Codec<T>::write(w, record);
  return std::move(w).finish();
}

}  // namespace velaxis::json
