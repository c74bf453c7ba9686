/*
 * Supplies two ways to run the process cases: on a fake layer whose children are only simulated,
 * and on the platform's layer with a real test core. Both worlds keep what they started until they
 * are destroyed, and start() returns references into that store, so the containers must never move
 * a handle when they grow.
 */
#include <charconv>
#include <deque>
#include <vector>

#include "fakes/fake_processes.h"
#include "support/processes_world.h"
#include "support/started_core.h"

namespace velaxis::test {
namespace {

// The fake's children do what the script says at once: "exit:N" has exited with N before the
// case looks, as a real one soon will.
class FakeProcessesWorld final : public ProcessesWorld {
 public:
  os::Processes& processes() override { return processes_; }
  const os::ProcessHandle& start(std::string_view script) override {
    auto created = processes_.create_with_stderr_pipe(kCore, launcher::core_command_line(kCore, std::string(script)));
    EXPECT_TRUE(created) << created.error().message;
    started_.push_back(std::move(created->process));
    // For "exit:7" the digits begin at offset 5, and the child is marked as exited with 7 before
    // start() returns. Any other script, such as "run", leaves it running.
    if (script.starts_with("exit:")) {
      std::uint32_t code = 0;
      std::from_chars(script.data() + 5, script.data() + script.size(), code);
      processes_.exit_process(processes_.process_id(started_.back()).value(), code);
    }
    return started_.back();
  }

 private:
  // Declared before the handles, so it is destroyed after them.
  fakes::FakeProcesses processes_;
  std::deque<os::ProcessHandle> started_;  // references to its elements stay valid
};

class SystemProcessesWorld final : public ProcessesWorld {
 public:
  os::Processes& processes() override { return os::system_processes(); }
  const os::ProcessHandle& start(std::string_view script) override {
    started_.push_back(std::make_unique<StartedCore>(start_core(std::string(script))));
    return started_.back()->process;
  }

 private:
  // Held by pointer so that a growing vector moves only the pointers, and references returned
  // earlier by start() stay valid.
  std::vector<std::unique_ptr<StartedCore>> started_;
};

}  // namespace

// Both builds offer two worlds; only the name of the real one differs.
std::vector<ProcessesWorldMaker> processes_worlds() {
#ifdef _WIN32
  constexpr const char* kSystem = "Win32";
#else
  constexpr const char* kSystem = "Posix";
#endif
  return {{"Fake", true, [] { return std::unique_ptr<ProcessesWorld>(new FakeProcessesWorld); }},
          {kSystem, false, [] { return std::unique_ptr<ProcessesWorld>(new SystemProcessesWorld); }}};
}

}  // namespace velaxis::test
