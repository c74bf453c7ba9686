#pragma once

// Whole-file reads and writes for tests that look at real files on disk.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velaxis::test {

// The file's bytes; empty when it cannot be opened.
inline std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file_bytes(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace velaxis::test
