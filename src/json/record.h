#pragma once

// Declarative records: a record type lists its fields once, and reading (object and array form,
// unknown members, duplicates, missing fields, types and ranges) and writing (declared order)
// follow from that list.
//
//   struct StartParams { std::string path; std::string arg; };
//   template <> struct json::Record<StartParams> {
//     static constexpr std::string_view name = "StartParams";
//     static constexpr auto fields = std::tuple{field("path", &StartParams::path),
//                                               field("arg", &StartParams::arg)};
//   };
//   std::expected<StartParams, json::ReadError> p = json::read<StartParams>(body);   // read.h
//   std::expected<std::string, json::WriteError> t = json::write_record(params);     // writer.h
//
// Field types: std::string, std::uint32_t, std::uint64_t, std::int64_t, bool, another record, and
// std::optional of any of these (JSON null or an absent member; the only fields that may be left
// out). Records are default-constructible aggregates.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/reader.h"

namespace velaxis::json {

template <class T>
struct Record;

template <class T>
concept Described = requires {
  { Record<T>::name } -> std::convertible_to<std::string_view>;
  Record<T>::fields;
};

template <class Owner, class M>
struct Field {
  std::string_view name;
  M Owner::*member;
};

template <class Owner, class M>
constexpr Field<Owner, M> field(std::string_view name, M Owner::*member) noexcept {
  return {name, member};
}

// How one field type is read and written (W is the Writer; a parameter so that reading does not
// depend on the writer).
template <class M>
struct Codec;

template <>
struct Codec<std::string> {
  static constexpr bool optional = false;
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
  template <class W>
  static void write(W& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<std::uint32_t> {
  static constexpr bool optional = false;
  static bool read(Reader& r, std::uint32_t& out) {
    std::uint64_t v = 0;
    if (!r.read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32")) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  template <class W>
  static void write(W& w, std::uint32_t v) { w.number(v); }
};

template <>
struct Codec<std::uint64_t> {
  static constexpr bool optional = false;
  static bool read(Reader& r, std::uint64_t& out) {
    return r.read_unsigned(out, std::numeric_limits<std::uint64_t>::max(), "u64");
  }
  template <class W>
  static void write(W& w, std::uint64_t v) { w.number(v); }
};

template <>
struct Codec<std::int64_t> {
  static constexpr bool optional = false;
  static bool read(Reader& r, std::int64_t& out) {
    return r.read_signed(out, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                         "i64");
  }
  template <class W>
  static void write(W& w, std::int64_t v) { w.number(v); }
};

template <>
struct Codec<bool> {
  static constexpr bool optional = false;
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  template <class W>
  static void write(W& w, bool v) { w.boolean(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr bool optional = true;
  static bool read(Reader& r, std::optional<T>& out) {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    out.emplace();
    return Codec<T>::read(r, *out);
  }
  template <class W>
  static void write(W& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

namespace detail {

template <class T>
using Fields = std::remove_cvref_t<decltype(Record<T>::fields)>;

template <class T>
constexpr std::size_t kFieldCount = std::tuple_size_v<Fields<T>>;

template <class T, std::size_t I>
using MemberType = std::remove_cvref_t<decltype(std::declval<T&>().*(std::get<I>(Record<T>::fields).member))>;

template <class T, std::size_t... I>
constexpr auto field_names(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(Record<T>::fields).name...};
}

template <class T, std::size_t... I>
constexpr auto field_required(std::index_sequence<I...>) {
  return std::array<bool, sizeof...(I)>{!Codec<MemberType<T, I>>::optional...};
}

template <class T>
struct Layout {
  using Indices = std::make_index_sequence<kFieldCount<T>>;
  static constexpr auto names = field_names<T>(Indices{});
  static constexpr auto required = field_required<T>(Indices{});
};

template <class T, std::size_t... I>
bool read_field(Reader& r, T& out, std::size_t index, std::index_sequence<I...>) {
  bool ok = false;
  (void)((index == I && (ok = Codec<MemberType<T, I>>::read(r, out.*(std::get<I>(Record<T>::fields).member)), true)) ||
         ...);
  return ok;
}

template <class T>
std::string expectation() {
  return "struct " + std::string(Record<T>::name);
}

template <class T>
bool read_object_form(Reader& r, T& out) {
  using L = Layout<T>;
  constexpr std::size_t n = kFieldCount<T>;
  std::array<bool, n> seen{};
  if (!r.begin_object()) return false;
  bool more = true;
  for (bool first = true;; first = false) {
    if (!r.next_member(first, more)) return false;
    if (!more) break;
    std::string_view key;
    if (!r.read_key(key)) return false;
    std::size_t index = 0;
    while (index < n && L::names[index] != key) ++index;
    if (index < n && seen[index]) return r.fail("duplicate field `" + std::string(L::names[index]) + "`");
    if (!r.read_colon()) return false;
    if (index == n) {
      if (!r.skip_value()) return false;
      continue;
    }
    seen[index] = true;
    if (!read_field(r, out, index, typename L::Indices{})) return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!seen[i] && L::required[i]) return r.fail("missing field `" + std::string(L::names[i]) + "`");
  }
  return true;
}

// Values in declaration order. The array may end early only where every remaining field is
// optional; an element beyond the last field is refused.
template <class T>
bool read_array_form(Reader& r, T& out) {
  using L = Layout<T>;
  constexpr std::size_t n = kFieldCount<T>;
  if (!r.begin_array()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    bool more = true;
    if (!r.next_element(i == 0, more)) return false;
    if (!more) {
      for (std::size_t j = i; j < n; ++j) {
        if (L::required[j]) {
          return r.fail("invalid length " + std::to_string(i) + ", expected " + expectation<T>() + " with " +
                        std::to_string(n) + " elements");
        }
      }
      return true;
    }
    if (!read_field(r, out, i, typename L::Indices{})) return false;
  }
  return r.end_array();
}

}  // namespace detail

template <class T>
  requires Described<T>
struct Codec<T> {
  static constexpr bool optional = false;

  static bool read(Reader& r, T& out) {
    out = T{};
    const auto c = r.peek();
    if (c == '{') return detail::read_object_form(r, out);
    if (c == '[') return detail::read_array_form(r, out);
    return r.invalid_type(detail::expectation<T>());
  }

  template <class W>
  static void write(W& w, const T& v) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          ((w.key(f.name), Codec<std::remove_cvref_t<decltype(v.*(f.member))>>::write(w, v.*(f.member))), ...);
        },
        Record<T>::fields);
    w.end_object();
  }
};

// Reads the one JSON value at the reader's cursor as a T.
template <class T>
bool read_value(Reader& r, T& out) {
  return Codec<T>::read(r, out);
}

}  // namespace velaxis::json
