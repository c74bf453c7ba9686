/*
 * Runs the shared file cases on the platform's own file adapter, inside a scratch folder that
 * lives as long as the world. Names come in with '/' and path() makes them native paths, which
 * every setup call uses as well. Where the system lacks a feature, the world answers with a reason
 * in words instead of failing.
 */
#ifdef _WIN32
#include <windows.h>

#include "os/utf8.h"
#include "os/win32/handle.h"
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "support/files_world.h"
#include "support/scratch_dir.h"

namespace velaxis::test {
namespace {

std::filesystem::path from_utf8(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

class SystemFilesWorld final : public FilesWorld {
 public:
  os::Files& files() override { return os::system_files(); }

  std::string path(std::string_view name) const override {
    std::string native(name);
#ifdef _WIN32
    // On Windows "open/core.exe" becomes "open\core.exe"; elsewhere the name is already native.
    for (char& c : native) c = c == '/' ? '\\' : c;
#endif
    return dir_.path(native);
  }

  void put(std::string_view name, std::string_view content) override {
    const auto target = from_utf8(path(name));
    std::filesystem::create_directories(target.parent_path());
    // The temporary stream closes at the end of the statement, so the content is written out
    // before put returns. Binary mode keeps "\n" from becoming "\r\n" on Windows.
    std::ofstream(target, std::ios::binary) << content;
  }

  void put_folder(std::string_view name) override { std::filesystem::create_directories(from_utf8(path(name))); }

  std::shared_ptr<void> hold(std::string_view name, os::Share share) override {
#ifdef _WIN32
    // The flags say what other opens may do while this handle lives; with none set, any other open
    // to read, write or delete meets a sharing violation.
    DWORD flags = 0;
    if (os::has(share, os::Share::read)) flags |= FILE_SHARE_READ;
    if (os::has(share, os::Share::write)) flags |= FILE_SHARE_WRITE;
    if (os::has(share, os::Share::del)) flags |= FILE_SHARE_DELETE;
    auto held = std::make_shared<os::win32::UniqueHandle>(::CreateFileW(
        os::utf8_to_wide(path(name)).value().c_str(), GENERIC_READ, flags, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(*held) << "could not hold " << path(name);
    return held;
#else
    (void)name;
    (void)share;
    return nullptr;
#endif
  }

  void hard_link(std::string_view existing, std::string_view link) override {
    std::filesystem::create_hard_link(from_utf8(path(existing)), from_utf8(path(link)));
  }

  std::string symbolic_link(std::string_view target, std::string_view link) override {
    const auto to = from_utf8(path(target)), at = from_utf8(path(link));
    std::error_code failed;
    // Windows tells folder links from file links, so the target should exist before the link is
    // made: a missing one gets a file link.
    if (std::filesystem::is_directory(to)) {
      std::filesystem::create_directory_symlink(to, at, failed);
    } else {
      std::filesystem::create_symlink(to, at, failed);
    }
    if (failed) return "no symbolic link could be made here: " + failed.message();
    // Wine's CreateSymbolicLinkW answers success and makes nothing.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, failed))) {
      return "this system answers success to making a symbolic link, and makes none";
    }
    return {};
  }

  std::string why_no_sharing() const override {
#ifdef _WIN32
    return {};
#else
    return "POSIX has no share modes: an open stops no other open, rename or delete";
#endif
  }

 private:
  // Removes the folder when the world goes. Let go of holds first: on Windows a file held without
  // delete sharing cannot be removed, and ScratchDir ignores that error.
  ScratchDir dir_;
};

}  // namespace

FilesWorldMaker system_files_world() {
#ifdef _WIN32
  constexpr const char* kName = "Win32";
#else
  constexpr const char* kName = "Posix";
#endif
  return {kName, false, [] { return std::unique_ptr<FilesWorld>(new SystemFilesWorld); }};
}

}  // namespace velaxis::test
