// spawn_core, stop_core and the held executable against the fakes: the refusals that real
// processes cannot produce on demand, and what reaches the process-creation call.
#include "launcher/spawn.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "fakes/fake_files.h"
#include "fakes/fake_processes.h"
#include "launcher/held_executable.h"

namespace velaxis::launcher {
namespace {

using fakes::FakeFiles;
using fakes::FakeProcesses;

constexpr char kCore[] = "C:\\Velaxis\\core.exe";

struct Fixture {
  FakeFiles files;
  FakeProcesses processes;
  Fixture() { files.add_file(kCore, "core bytes"); }
  HeldExecutable hold(const std::string& path = kCore) { return hold_executable(files, path).value(); }
};

TEST(SpawnCore, StartsTheHeldFileByItsFinalPathWithTheRequestPathFirstOnTheCommandLine) {
  Fixture f;
  auto child = spawn_core(f.processes, f.hold(), "a b");
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_EQ(f.processes.creations().size(), 1u);
  const auto creation = f.processes.creations()[0];
  EXPECT_EQ(creation.application, kCore);  // the fake's final path is the path it was opened at
  EXPECT_EQ(creation.command_line, "\"C:\\Velaxis\\core.exe\" \"a b\"");
  EXPECT_TRUE(child->process.valid());
  EXPECT_TRUE(child->main_thread.valid());
  EXPECT_NE(child->stderr_read, nullptr);
}

TEST(SpawnCore, RefusesANulInThePathOrTheArgumentBeforeAnySystemCall) {
  Fixture f;
  const std::string nul_path = std::string(kCore) + std::string(1, '\0') + "x";
  f.files.add_file(nul_path, "bytes");  // the fake would open it; the real adapters would not
  for (auto [path, arg] : {std::pair{std::string(kCore), std::string("a\0b", 3)}, std::pair{nul_path, std::string("a")}}) {
    SCOPED_TRACE(arg);
    auto held = f.hold(path);
    std::size_t final_paths = f.files.calls(FakeFiles::Op::final_path);
    auto child = spawn_core(f.processes, held, arg);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), (SpawnError{std::nullopt, "nul byte found in provided data"}));
    EXPECT_EQ(f.files.calls(FakeFiles::Op::final_path), final_paths);
  }
  EXPECT_EQ(f.processes.calls(FakeProcesses::Op::create), 0u);
}

TEST(SpawnCore, ASystemFailureCarriesItsCodeAndText) {
  Fixture f;
  f.processes.fail_all(FakeProcesses::Op::create, fakes::file_not_found());
  auto child = spawn_core(f.processes, f.hold(), "run");
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().os_code, fakes::file_not_found().code);
  EXPECT_EQ(child.error().text, fakes::file_not_found().message);

  // The final path is a system call too: its failure is reported the same way, and nothing is
  // started from a path that could not be pinned down.
  f.processes.clear_failures();
  f.files.fail(FakeFiles::Op::final_path, kCore, fakes::access_denied());
  child = spawn_core(f.processes, f.hold(), "run");
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().os_code, fakes::access_denied().code);
  EXPECT_EQ(f.processes.calls(FakeProcesses::Op::create), 1u);
}

TEST(HeldExecutable, WhileHeldTheFileCanBeNeitherWrittenNorDeletedNorRenamed) {
  Fixture f;
  {
    auto held = f.hold();
    EXPECT_EQ(f.files.open_append(kCore, os::Share::read | os::Share::write | os::Share::del).error(),
              fakes::sharing_violation());
    EXPECT_EQ(f.files.remove(kCore).error(), fakes::sharing_violation());
    EXPECT_EQ(f.files.rename_replace(kCore, "C:\\Velaxis\\moved.exe").error(), fakes::sharing_violation());
    f.files.add_file("C:\\Velaxis\\other.exe", "other");
    EXPECT_FALSE(f.files.rename_replace("C:\\Velaxis\\other.exe", kCore));
    // The hash opens it the same way, and may.
    EXPECT_TRUE(f.files.open_read(kCore, os::Share::read));
  }
  EXPECT_TRUE(f.files.remove(kCore));
}

TEST(HeldExecutable, AFileOpenForWritingElsewhereCannotBeHeld) {
  Fixture f;
  auto writer = f.files.open_append(kCore, os::Share::read | os::Share::write | os::Share::del);
  ASSERT_TRUE(writer);
  EXPECT_EQ(hold_executable(f.files, kCore).error(), fakes::sharing_violation());
}

TEST(HeldExecutable, OnlyAFileOnANetworkShareIsRefusedForItsFinalPath) {
  Fixture f;
  struct Case {
    const char* what;
    const char* final_path;
    bool held;
  };
  const Case cases[] = {
      {"network share", R"(\\?\UNC\server\share\core.exe)", false},
      {"local drive", R"(\\?\C:\Velaxis\core.exe)", true},
      {"a folder named UNC", R"(\\?\C:\UNC\core.exe)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.files.set_final_path(kCore, c.final_path);
    auto held = hold_executable(f.files, kCore);
    EXPECT_EQ(held.has_value(), c.held);
    if (!held) {
      EXPECT_EQ(held.error(), remote_executable_refusal());
    }
  }
  // A final path that cannot be read is spawn_core's to report.
  f.files.fail(FakeFiles::Op::final_path, kCore, fakes::access_denied());
  EXPECT_TRUE(hold_executable(f.files, kCore));
}

TEST(StopCore, TerminatesWithCodeOneWaitsAndReleasesEverything) {
  Fixture f;
  auto child = spawn_core(f.processes, f.hold(), "run").value();
  const auto pid = f.processes.process_id(child.process).value();
  stop_core(f.processes, std::move(child));
  EXPECT_FALSE(f.processes.is_running(pid));
  EXPECT_EQ(f.processes.terminations(pid), 1u);
  EXPECT_EQ(f.processes.open_handles(), 0u);
}

TEST(StopCore, AFailedTerminationStillWaitsForTheEnd) {
  Fixture f;
  auto child = spawn_core(f.processes, f.hold(), "run").value();
  const auto pid = f.processes.process_id(child.process).value();
  f.processes.fail(FakeProcesses::Op::terminate, pid, fakes::access_denied());
  std::thread ender([&] {
    // Until the process ends by itself, stop_core must still be waiting for it.
    while (f.processes.calls(FakeProcesses::Op::wait) == 0) std::this_thread::yield();
    EXPECT_TRUE(f.processes.is_running(pid));
    f.processes.exit_process(pid, 7);
  });
  stop_core(f.processes, std::move(child));
  ender.join();
  EXPECT_FALSE(f.processes.is_running(pid));
  EXPECT_EQ(f.processes.calls(FakeProcesses::Op::exit_code), 1u);
  EXPECT_EQ(f.processes.open_handles(), 0u);
}

}  // namespace
}  // namespace velaxis::launcher
