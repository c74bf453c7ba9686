#pragma once

#include <expected>
#include <string_view>

#include "launcher/core_child.h"
#include "launcher/held_executable.h"
#include "launcher/spawn_error.h"
#include "os/processes.h"

namespace velaxis::launcher {

// Starts the held executable with its one argument and a pipe on its standard error; returns as
// soon as the process exists. The process is created from the final path of the held handle
// (no link can redirect it), with the command line core_command_line(held.path(), arg), so the
// core sees the request's path text as its first item and `arg` whole as its only argument. It
// inherits only the pipe's write end. A NUL in the path or the argument is refused before any
// system call, with SpawnError{nullopt, kNulByteRefusal}.
std::expected<CoreChild, SpawnError> spawn_core(os::Processes& processes, const HeldExecutable& held,
                                                std::string_view arg);

// Terminates the core with exit code 1, waits for it without a time limit, reads its exit code
// and releases the handles. Every failure is ignored: a failed termination still waits, since
// two cores must never run at once.
void stop_core(os::Processes& processes, CoreChild child) noexcept;

}  // namespace velaxis::launcher
