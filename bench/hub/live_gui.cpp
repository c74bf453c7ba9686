/*
 * Starts the core as a child process on construction, keeps the pid and creation time that
 * identify it, and ends it on destruction.
 */
#include "hub/live_gui.h"

#include <cstdio>
#include <cstdlib>

#include "launcher/command_line.h"

namespace velaxis::bench {

LiveGui::LiveGui(const std::string& core) {
  auto& processes = os::system_processes();
  auto created = processes.create_with_stderr_pipe(core, launcher::core_command_line(core, "run"));
  if (!created) {
    std::fprintf(stderr, "starting %s failed: %s\n", core.c_str(), created.error().message.c_str());
    std::exit(1);
  }
  process_ = std::move(*created);
  const auto pid = processes.process_id(process_.process);
  // A pid can be reused once its process ends; the creation time tells this process from a later
  // one.
  const auto start_time = processes.creation_time(process_.process);
  if (!pid || !start_time) {
    std::fprintf(stderr, "the identity of %s could not be read\n", core.c_str());
    std::exit(1);
  }
  pid_ = *pid;
  start_time_ = *start_time;
}

LiveGui::~LiveGui() {
  // The wait has no time limit, so destruction blocks until the terminated process is gone.
  auto& processes = os::system_processes();
  (void)processes.terminate(process_.process, 1);
  (void)processes.wait(process_.process, os::kNoTimeLimit);
}

}  // namespace velaxis::bench
