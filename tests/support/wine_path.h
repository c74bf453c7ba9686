#pragma once

// The Windows form of a path the build wrote (a Unix path, baked into a test as a definition):
// Wine maps the Unix root to drive Z:.

#include <string>
#include <string_view>

namespace velaxis::test {

inline std::string wine_path(std::string_view unix_path) {
  std::string path = "Z:";
  for (const char c : unix_path) path += c == '/' ? '\\' : c;
  return path;
}

}  // namespace velaxis::test
