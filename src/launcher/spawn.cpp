#include "launcher/spawn.h"

#include <string>

#include "launcher/command_line.h"

namespace velaxis::launcher {
namespace {

SpawnError from_os(const os::OsError& error) { return SpawnError{error.code, error.message}; }

}  // namespace

std::expected<CoreChild, SpawnError> spawn_core(os::Processes& processes, const HeldExecutable& held,
                                                std::string_view arg) {
  if (held.path().find('\0') != std::string::npos || arg.find('\0') != std::string_view::npos) {
    return std::unexpected(SpawnError{std::nullopt, std::string(kNulByteRefusal)});
  }
  auto application = held.file().final_path();
  if (!application) return std::unexpected(from_os(application.error()));

  auto created = processes.create_with_stderr_pipe(*application, core_command_line(held.path(), arg));
  if (!created) return std::unexpected(from_os(created.error()));
  return CoreChild{std::move(created->process), std::move(created->main_thread), std::move(created->stderr_read)};
}

void stop_core(os::Processes& processes, CoreChild child) noexcept {
  (void)processes.terminate(child.process, 1);
  (void)processes.wait(child.process, os::kNoTimeLimit);
  (void)processes.exit_code(child.process);
}

}  // namespace velaxis::launcher
