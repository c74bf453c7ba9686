#pragma once

// The access list the setup script puts on the product's folder: its `!define DATA_SDDL` line,
// so that tests check the text that ships. Empty when the script has no such line.

#include <fstream>
#include <string>

namespace velaxis::test {

inline std::string setup_script_sddl(const char* script_path) {
  std::ifstream in(script_path);
  std::string line;
  const std::string prefix = "!define DATA_SDDL \"";
  while (std::getline(in, line)) {
    if (line.starts_with(prefix) && line.ends_with("\"")) return line.substr(prefix.size(), line.size() - prefix.size() - 1);
  }
  return {};
}

}  // namespace velaxis::test
