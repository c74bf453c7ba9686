#pragma once

// JSON texts the service wrote (answers, decision records), read back with the product's own
// reader into json::Object, so that a test compares members rather than bytes of text:
//
//   EXPECT_EQ(test::member(answer, "status"), json::Value("busy")) << answer;
//   const std::string pid = test::member_text(answer, "core.pid");    // "4711"
//
// Objects, strings, booleans, null and whole numbers, as the answers hold them; arrays and
// fractions are no part of them and make the text unreadable here.

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace velaxis::json {

// How a test failure shows a value: as its JSON text.
inline void PrintTo(const Value& value, std::ostream* out) {
  const auto text = write(value);
  *out << (text ? *text : std::string("<unwritable>"));
}

}  // namespace velaxis::json

namespace velaxis::test {

namespace detail {

inline bool read_json_value(json::Reader& r, json::Value& out);

inline bool read_json_object(json::Reader& r, json::Object& out) {
  if (!r.begin_object()) return false;
  bool more = false;
  for (bool first = true; r.next_member(first, more) && more; first = false) {
    std::string_view key;
    if (!r.read_key(key)) return false;
    std::string name(key);
    json::Value value;
    if (!r.read_colon() || !read_json_value(r, value)) return false;
    out.set(std::move(name), std::move(value));
  }
  return !r.failed();
}

inline bool read_json_value(json::Reader& r, json::Value& out) {
  const auto next = r.peek();
  if (!next) return r.fail("a value");
  switch (*next) {
    case '{': {
      json::Object object;
      if (!read_json_object(r, object)) return false;
      out = json::Value(std::move(object));
      return true;
    }
    case '"': {
      std::string text;
      if (!r.read_string(text)) return false;
      out = json::Value(std::move(text));
      return true;
    }
    case 't':
    case 'f': {
      bool b = false;
      if (!r.read_bool(b)) return false;
      out = json::Value(b);
      return true;
    }
    case 'n':
      out = json::Value(nullptr);
      return r.read_null();
    case '-': {
      std::int64_t n = 0;
      if (!r.read_signed(n, std::numeric_limits<std::int64_t>::min(), 0, "a whole number")) return false;
      out = json::Value(n);
      return true;
    }
    default: {
      std::uint64_t n = 0;
      if (!r.read_unsigned(n, std::numeric_limits<std::uint64_t>::max(), "a whole number")) return false;
      // Signed where it fits, as a test's own literals are.
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = json::Value(static_cast<std::int64_t>(n));
      } else {
        out = json::Value(n);
      }
      return true;
    }
  }
}

}  // namespace detail

// `text` as one JSON object; nothing when it is not one (or holds what answers never hold).
inline std::optional<json::Object> parse_object(std::string_view text) {
  json::Reader r(text);
  json::Object object;
  if (!detail::read_json_object(r, object) || !r.finish()) return std::nullopt;
  return object;
}

// The member `name` of the object `text`, or with names joined by dots a member of a member
// ("core.pid"); nothing when `text` is no object or lacks it.
inline std::optional<json::Value> member(std::string_view text, std::string_view name) {
  auto object = parse_object(text);
  if (!object) return std::nullopt;
  const json::Object* in = &*object;
  for (;;) {
    const auto dot = name.find('.');
    const json::Value* value = in->find(name.substr(0, dot));
    if (value == nullptr) return std::nullopt;
    if (dot == std::string_view::npos) return *value;
    in = std::get_if<json::Object>(&value->data());
    if (in == nullptr) return std::nullopt;
    name.remove_prefix(dot + 1);
  }
}

// The member `name` as text: a string's contents, the JSON text of any other value; empty
// when there is no such member.
inline std::string member_text(std::string_view text, std::string_view name) {
  const auto value = member(text, name);
  if (!value) return {};
  if (const auto* s = std::get_if<std::string>(&value->data())) return *s;
  return json::write(*value).value_or(std::string());
}

}  // namespace velaxis::test
