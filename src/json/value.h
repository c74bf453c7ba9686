#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velaxis::json {

struct Member;
class Value;

// A JSON object built as a value (owner-protocol answers, decision records). It holds each name
// once and keeps its members in ascending byte order of their names, which is the order they are
// written in, whatever order they were set in. Setting a name again replaces its value.
class Object {
 public:
  Object();
  Object(std::initializer_list<Member> members);
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  Object& set(std::string name, Value value);
  const Value* find(std::string_view name) const;
  const std::vector<Member>& members() const noexcept { return members_; }

  friend bool operator==(const Object&, const Object&);

 private:
  std::vector<Member> members_;
};

// One JSON value: null, boolean, integer, string or object.
class Value {
 public:
  using Data = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, std::string, Object>;

  Value() noexcept : data_(nullptr) {}
  Value(std::nullptr_t) noexcept : data_(nullptr) {}
  Value(bool b) noexcept : data_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I n) noexcept {
    if constexpr (std::is_signed_v<I>) {
      data_ = static_cast<std::int64_t>(n);
    } else {
      data_ = static_cast<std::uint64_t>(n);
    }
  }
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(std::string s) noexcept : data_(std::move(s)) {}
  Value(Object o) noexcept : data_(std::move(o)) {}
  // An absent optional is written as null.
  template <class T>
  Value(const std::optional<T>& o) : data_(nullptr) {
    if (o) *this = Value(*o);
  }

  const Data& data() const noexcept { return data_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Data data_;
};

struct Member {
  std::string name;
  Value value;

  friend bool operator==(const Member&, const Member&) = default;
};

}  // namespace velaxis::json
