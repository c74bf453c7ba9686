/*
 * Makes one scratch folder per instance in the constructor, hands out paths inside it as UTF-8 or
 * UTF-16, and deletes the whole tree in the destructor.
 */
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "os/utf8.h"

namespace velaxis::test {

// A fresh directory under the user's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, base);
    static int counter = 0;
    // Process id and counter keep names apart: the second instance in process 420 gets
    // "velaxis-os-420-2".
    std::wstring dir = std::wstring(base) + L"velaxis-os-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                       std::to_wstring(++counter);
    ::CreateDirectoryW(dir.c_str(), nullptr);
    wide_ = dir;
    utf8_ = os::wide_to_utf8(dir).value();
  }
  ~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(wide_), ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(const std::string& name) const { return utf8_ + "\\" + name; }
  std::wstring wide(const std::string& name) const { return os::utf8_to_wide(path(name)).value(); }

 private:
  std::wstring wide_;
  std::string utf8_;
};

}  // namespace velaxis::test
