/*
 * Builds compact JSON text by appending to one string, while a stack of open brackets tracks the
 * nesting. Value calls go through separate() for array commas; key() supplies the commas between
 * object members. The first error is kept while later calls still run, and finish() then returns
 * it instead of the text.
 */
#include "json/writer.h"

#include "os/utf8.h"

namespace velaxis::json {
namespace {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the `< 0x20` test
    // below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

void Writer::separate() {
  // A last byte of '[' means no element yet; a string ending in '[' can't mislead this, since its
  // closing quote comes last.
  if (!open_.empty() && open_.back() == '[' && out_.back() != '[') out_ += ',';
}

Writer& Writer::begin_object() {
  separate();
  out_ += '{';
  open_ += '{';
  return *this;
}

Writer& Writer::begin_array() {
  separate();
  out_ += '[';
  open_ += '[';
  return *this;
}

Writer& Writer::key(std::string_view name) {
  if (!out_.empty() && out_.back() != '{') out_ += ',';
  // Adds no comma of its own, because the innermost open bracket is '{' here.
  string(name);
  out_ += ':';
  return *this;
}

Writer& Writer::close(char bracket) {
  // `bracket` is the opening one; on a mismatch neither the text nor the stack changes.
  if (open_.empty() || open_.back() != bracket) {
    if (!error_) error_ = WriteError{bracket == '{' ? "object closed that was not open" : "array closed that was not open"};
    return *this;
  }
  out_ += bracket == '{' ? '}' : ']';
  open_.pop_back();
  return *this;
}

Writer& Writer::end_object() { return close('{'); }

Writer& Writer::end_array() { return close('['); }

Writer& Writer::string(std::string_view text) {
  separate();
  // Invalid text is still appended, but finish() withholds the output.
  if (!os::is_valid_utf8(text) && !error_) error_ = WriteError{"string is not valid UTF-8"};
  append_escaped(out_, text);
  return *this;
}

Writer& Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

Writer& Writer::object(const Object& o) {
  begin_object();
  // Members arrive sorted by name, and nested objects recurse through value().
  for (const Member& m : o.members()) {
    key(m.name);
    value(m.value);
  }
  return end_object();
}

Writer& Writer::value(const Value& v) {
  struct Visit {
    Writer& w;
    void operator()(std::nullptr_t) const { w.null(); }
    void operator()(bool b) const { w.boolean(b); }
    void operator()(std::int64_t n) const { w.number(n); }
    void operator()(std::uint64_t n) const { w.number(n); }
    void operator()(const std::string& s) const { w.string(s); }
    void operator()(const Object& o) const { w.object(o); }
  };
  std::visit(Visit{*this}, v.data());
  return *this;
}

std::expected<std::string, WriteError> Writer::finish() && {
  if (error_) return std::unexpected(std::move(*error_));
  // Only the innermost open bracket is reported.
  if (!open_.empty()) return std::unexpected(WriteError{open_.back() == '{' ? "object left open" : "array left open"});
  return std::move(out_);
}

std::expected<std::string, WriteError> write(const Value& value) {
  Writer w;
  w.value(value);
  return std::move(w).finish();
}

}  // namespace velaxis::json
