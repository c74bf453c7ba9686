#include "launcher/held_executable.h"

#include <string_view>

#include "os/local_path.h"

namespace velaxis::launcher {

namespace {

// The form a file's final path takes on a network share, mapped drive letters included.
constexpr std::string_view kRemotePrefix = R"(\\?\UNC\)";

bool is_separator(os::PathSyntax syntax, char c) {
  return c == '/' || (syntax == os::PathSyntax::windows && c == '\\');
}

// The folders of a final path below its root, outermost first: "\\?\C:\a\b\core.exe" gives
// "\\?\C:\a" and "\\?\C:\a\b"; "/a/b/core" gives "/a" and "/a/b".
std::vector<std::string> folders_of(os::PathSyntax syntax, const std::string& final_path) {
  std::size_t start = 0;
  if (syntax == os::PathSyntax::windows) {
    std::string_view rest(final_path);
    if (rest.starts_with(R"(\\?\)")) start = 4;
    start += 3;  // "C:\"
  } else {
    start = 1;
  }
  std::vector<std::string> folders;
  for (std::size_t i = start; i < final_path.size(); ++i) {
    if (is_separator(syntax, final_path[i])) folders.push_back(final_path.substr(0, i));
  }
  return folders;
}

}  // namespace

os::OsError remote_executable_refusal() { return os::make_os_error(50, "The request is not supported."); }

os::OsError too_large_refusal() {
  return os::make_os_error(223, "The file size exceeds the limit allowed and cannot be saved.");
}

os::OsError moved_refusal() { return os::make_os_error(1178, "The file has changed since it was opened."); }

os::Result<std::unique_ptr<os::ReadableFile>> open_request_file(os::Files& files, const std::string& path) {
  if (auto checked = os::check_local_path(files.path_syntax(), path); !checked) {
    return std::unexpected(checked.error());
  }
  return files.open_read_local(path, os::Share::read);
}

os::Result<HeldExecutable> hold_executable(os::Files& files, std::string path) {
  auto file = open_request_file(files, path);
  if (!file) return std::unexpected(file.error());
  auto size = (*file)->size();
  if (!size) return std::unexpected(size.error());
  if (*size > kMaxCoreFileSize) return std::unexpected(too_large_refusal());

  // A server answers each read as it likes: nothing binds it to serve the hash and the process
  // creation the same bytes, and our hold binds only our own view of the file.
  auto final_path = (*file)->final_path();
  if (!final_path) return std::unexpected(final_path.error());
  if (final_path->starts_with(kRemotePrefix)) return std::unexpected(remote_executable_refusal());

  std::vector<std::unique_ptr<os::HeldFolder>> folders;
  for (const auto& folder : folders_of(files.path_syntax(), *final_path)) {
    auto held = files.hold_folder(folder);
    if (!held) return std::unexpected(held.error());
    folders.push_back(std::move(*held));
  }
  // N.B. Only now, with every folder held, does the final path stay put; a folder renamed
  // before its hold leaves the final path naming what stands there now (on some file systems
  // the final path even keeps the old name). The path must still lead to the held file.
  auto identity = (*file)->identity();
  if (!identity) return std::unexpected(identity.error());
  auto again = files.open_read_local(*final_path, os::Share::read);
  if (!again) return std::unexpected(again.error());
  auto identity_again = (*again)->identity();
  if (!identity_again) return std::unexpected(identity_again.error());
  if (*identity_again != *identity) return std::unexpected(moved_refusal());

  return HeldExecutable(std::move(path), std::move(*file), std::move(folders));
}

}  // namespace velaxis::launcher
