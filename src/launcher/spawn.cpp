/*
 * Turns a held executable and one argument into a running child process, and ends such a child
 * again. Both refusals, for a NUL and for length, come before the handle is asked for its path, so
 * they carry no system code, while later failures pass on the code of the call that failed.
 */
#include "launcher/spawn.h"

#include <string>

#include "launcher/command_line.h"

namespace velaxis::launcher {
namespace {

SpawnError from_os(const os::OsError& error) { return SpawnError{error.code, error.message}; }

}  // namespace

std::string command_line_too_long(std::size_t units) {
  return "The core's command line would be " + std::to_string(units) +
         " characters long; a process can be given at most " + std::to_string(kMaxCommandLineUnits) + ".";
}

std::expected<CoreChild, SpawnError> spawn_core(os::Processes& processes, const HeldExecutable& held,
                                                std::string_view arg) {
  if (held.path().find('\0') != std::string::npos || arg.find('\0') != std::string_view::npos) {
    return std::unexpected(SpawnError{std::nullopt, std::string(kNulByteRefusal)});
  }
  const auto command_line = core_command_line(held.path(), arg);
  // The bound is inclusive: 32766 units pass, 32767 are refused.
  if (const auto units = utf16_units(command_line); units > kMaxCommandLineUnits) {
    return std::unexpected(SpawnError{std::nullopt, command_line_too_long(units)});
  }
  auto application = held.file().final_path();
  if (!application) return std::unexpected(from_os(application.error()));

  auto created = processes.create_with_stderr_pipe(*application, command_line);
  if (!created) return std::unexpected(from_os(created.error()));
  return CoreChild{std::move(created->process), std::move(created->main_thread), std::move(created->stderr_read)};
}

// `child` is taken by value, so its handles stay open through all three calls and go with the
// parameter.
void stop_core(os::Processes& processes, CoreChild child) noexcept {
  (void)processes.terminate(child.process, 1);
  (void)processes.wait(child.process, os::kNoTimeLimit);
  (void)processes.exit_code(child.process);
}

}  // namespace velaxis::launcher
