#pragma once

#include <expected>
#include <string_view>

#include "json/read_error.h"
#include "json/reader.h"
#include "json/record.h"

namespace velaxis::json {

// Reads `body` as exactly one JSON value holding a T (a record, or any field type), white space
// around it allowed and nothing else.
template <class T>
std::expected<T, ReadError> read(std::string_view body) {
  Reader r(body);
  T out{};
  if (!read_value(r, out) || !r.finish()) return std::unexpected(r.error());
  return out;
}

}  // namespace velaxis::json
