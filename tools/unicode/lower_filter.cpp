// velaxis-lower-filter: to_lower_full as a filter, so that another implementation can be compared
// with it (tools/unicode/check_against_python.py). Reads records from standard input, each a
// 4-byte little-endian length and that many bytes, and writes each record's lower-case form the
// same way.
#include <cstdint>
#include <cstdio>
#include <string>

#include "text/unicode.h"

namespace {

bool read_exact(void* data, std::size_t size) { return std::fread(data, 1, size, stdin) == size; }

bool write_record(const std::string& text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  const unsigned char header[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                   static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
  return std::fwrite(header, 1, 4, stdout) == 4 && std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

}  // namespace

int main() {
  unsigned char header[4];
  std::string record;
  while (read_exact(header, 4)) {
    const std::uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t{header[3]} << 24);
    record.resize(size);
    if (!read_exact(record.data(), size)) return 1;
    if (!write_record(velaxis::text::to_lower_full(record))) return 1;
  }
  return std::fflush(stdout) == 0 && std::feof(stdin) ? 0 : 1;
}
