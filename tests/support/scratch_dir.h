#pragma once

// A fresh folder under the system's temporary folder for tests on real files, on both builds;
// removed with everything in it when the test is done with it. Its name holds the process id
// and a counter, so tests that run at once in other processes never share one.

#include <atomic>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#define VELAXIS_TEST_PID() _getpid()
#else
#include <unistd.h>
#define VELAXIS_TEST_PID() ::getpid()
#endif

namespace velaxis::test {

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("velaxis-test-" + std::to_string(VELAXIS_TEST_PID()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The folder itself, as UTF-8 text in the platform's own form, and as a path.
  std::string root() const { return utf8(dir_); }
  const std::filesystem::path& dir() const { return dir_; }

  // The path of `name` in the folder, as UTF-8 text in the platform's own form. `name` may hold
  // the platform's separators ("open\\core.exe" on Windows).
  std::string path(const std::string& name) const { return utf8(dir_ / from_utf8(name)); }

#ifdef _WIN32
  // The same path as the wide text the Win32 calls take.
  std::wstring wide(const std::string& name) const { return (dir_ / from_utf8(name)).wstring(); }
#endif

 private:
  // N.B. Not path(std::string): on Windows that reads the text in the ANSI code page.
  static std::filesystem::path from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
  }
  static std::string utf8(const std::filesystem::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
  }

  std::filesystem::path dir_;
};

}  // namespace velaxis::test

#undef VELAXIS_TEST_PID
