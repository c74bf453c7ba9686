/*
 * Puts a fakes::FakeFiles behind FilesWorld so that the shared cases can run on it. Each world
 * owns its own fake, which starts with the root folder, and names pass through path() on their way
 * in, so what put() adds is found again through files().
 */
#include "fakes/fake_files.h"
#include "support/files_world.h"

namespace velaxis::test {
namespace {

#ifdef _WIN32
constexpr std::string_view kRoot = "C:\\world";
constexpr char kSeparator = '\\';
#else
constexpr std::string_view kRoot = "/world";
constexpr char kSeparator = '/';
#endif

class FakeFilesWorld final : public FilesWorld {
 public:
  FakeFilesWorld() {
#ifndef _WIN32
    // Set before the root goes in, so that "/world" is read under the syntax it is written in.
    files_.set_path_syntax(os::PathSyntax::posix);
#endif
    files_.add_directory(std::string(kRoot));
  }

  os::Files& files() override { return files_; }

  // "sub/lock" becomes C:\world\sub\lock on Windows and /world/sub/lock elsewhere; an empty name
  // is the root, with no separator after it.
  std::string path(std::string_view name) const override {
    if (name.empty()) return std::string(kRoot);
    std::string out = std::string(kRoot) + kSeparator;
    for (char c : name) out += c == '/' ? kSeparator : c;
    return out;
  }

  void put(std::string_view name, std::string_view content) override { files_.add_file(path(name), std::string(content)); }
  void put_folder(std::string_view name) override { files_.add_directory(path(name)); }

  std::shared_ptr<void> hold(std::string_view name, os::Share share) override {
    // The erased pointer still destroys the Hold when its last copy goes.
    return std::make_shared<fakes::FakeFiles::Hold>(files_.hold(path(name), share));
  }

  void hard_link(std::string_view existing, std::string_view link) override {
    files_.link_file(path(existing), path(link));
  }

  // The fake knows no link targets: the link reads as its target's contents, when that is a file.
  std::string symbolic_link(std::string_view target, std::string_view link) override {
    // The contents are copied now, so later writes to the target do not show through the link.
    if (auto content = files_.content(path(target))) files_.add_file(path(link), *content);
    files_.mark_reparse_point(path(link));
    return {};
  }

  std::string why_no_sharing() const override { return {}; }

 private:
  fakes::FakeFiles files_;
};

}  // namespace

FilesWorldMaker fake_files_world() {
  // The flag marks a fake, which expect_system_error holds to Windows' texts even under Wine.
  return {"Fake", true, [] { return std::unique_ptr<FilesWorld>(new FakeFilesWorld); }};
}

}  // namespace velaxis::test
