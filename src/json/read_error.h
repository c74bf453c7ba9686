#pragma once

#include <cstddef>
#include <string>

namespace velaxis::json {

// Why a body could not be read as the record it should hold. `message` is the full text the
// client is shown, ending in " at line {line} column {column}"; line counts from 1 and column is
// the number of bytes of that line consumed when the problem was found (the offending byte
// included when one byte gave it away).
struct ReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

}  // namespace velaxis::json
