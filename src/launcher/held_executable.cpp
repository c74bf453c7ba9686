#include "launcher/held_executable.h"

namespace velaxis::launcher {

os::Result<HeldExecutable> hold_executable(os::Files& files, std::string path) {
  auto file = files.open_read(path, os::Share::read);
  if (!file) return std::unexpected(file.error());
  return HeldExecutable(std::move(path), std::move(*file));
}

}  // namespace velaxis::launcher
