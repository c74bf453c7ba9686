#pragma once

// The real test core started through the platform's process adapter, for the adapter tests of
// both builds. The core is ended when the test ends, however it ends: a failed assertion must not
// leave a running core holding the test runner's output.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "launcher/command_line.h"
#include "os/processes.h"
#include "test_core_path.h"

namespace velaxis::test {

inline const std::string kCore(kTestCorePath);

struct StartedCore : os::CreatedProcess {
  explicit StartedCore(os::CreatedProcess p) : os::CreatedProcess(std::move(p)) {}
  StartedCore(StartedCore&&) = default;
  ~StartedCore() {
    if (!process.valid()) return;
    (void)os::system_processes().terminate(process, 1);
    (void)os::system_processes().wait(process, os::kNoTimeLimit);
  }
};

// `arg` is the test core's script ("run", "exit:3", ...).
inline StartedCore start_core(const std::string& arg, const std::string& exe = kCore) {
  auto created = os::system_processes().create_with_stderr_pipe(exe, launcher::core_command_line(exe, arg));
  EXPECT_TRUE(created) << created.error().message;
  return StartedCore(std::move(*created));
}

}  // namespace velaxis::test
