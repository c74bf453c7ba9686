#include "launcher/held_executable.h"

#include <string_view>

namespace velaxis::launcher {

namespace {

// The form a file's final path takes on a network share, mapped drive letters included.
constexpr std::string_view kRemotePrefix = R"(\\?\UNC\)";

}  // namespace

os::OsError remote_executable_refusal() { return os::make_os_error(50, "The request is not supported."); }

os::Result<HeldExecutable> hold_executable(os::Files& files, std::string path) {
  auto file = files.open_read(path, os::Share::read);
  if (!file) return std::unexpected(file.error());
  // A server answers each read as it likes: nothing binds it to serve the hash and the process
  // creation the same bytes, and our hold binds only our own view of the file. A final path that
  // cannot be read here is left to spawn_core, which needs it and reports its failure.
  if (auto final_path = (*file)->final_path(); final_path && final_path->starts_with(kRemotePrefix)) {
    return std::unexpected(remote_executable_refusal());
  }
  return HeldExecutable(std::move(path), std::move(*file));
}

}  // namespace velaxis::launcher
