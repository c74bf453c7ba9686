#pragma once

// A fresh directory under the system's temporary folder for tests on real files, on both builds;
// removed with everything in it.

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

  // The path of `name` in the directory, as UTF-8 text in the platform's own form.
  std::string path(const std::string& name) const {
    auto u8 = (dir_ / name).u8string();
    return std::string(u8.begin(), u8.end());
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace velaxis::test

#undef VELAXIS_TEST_PID
