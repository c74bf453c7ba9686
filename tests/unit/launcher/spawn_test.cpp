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
  EXPECT_EQ(creation.application, std::string(R"(\\?\)") + kCore);  // the held handle's final path
  EXPECT_EQ(creation.command_line, "\"C:\\Velaxis\\core.exe\" \"a b\"");
  EXPECT_TRUE(child->process.valid());
  EXPECT_TRUE(child->main_thread.valid());
  EXPECT_NE(child->stderr_read, nullptr);
}

TEST(SpawnCore, RefusesANulInThePathOrTheArgumentBeforeAnySystemCall) {
  Fixture f;
  const std::string nul_path = std::string(kCore) + std::string(1, '\0') + "x";
  for (auto [path, arg] : {std::pair{std::string(kCore), std::string("a\0b", 3)}, std::pair{nul_path, std::string("a")}}) {
    SCOPED_TRACE(arg);
    // hold_executable refuses such a path before any open; a hold made by hand shows that
    // spawn_core refuses it too.
    HeldExecutable held(path, f.files.open_read(kCore, os::Share::read).value());
    std::size_t final_paths = f.files.calls(FakeFiles::Op::final_path);
    auto child = spawn_core(f.processes, held, arg);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), (SpawnError{std::nullopt, "nul byte found in provided data"}));
    EXPECT_EQ(f.files.calls(FakeFiles::Op::final_path), final_paths);
  }
  EXPECT_EQ(f.processes.calls(FakeProcesses::Op::create), 0u);
}

TEST(SpawnCore, ACommandLineLongerThanWindowsTakesIsRefusedUncut) {
  Fixture f;
  const std::string line_head = std::string("\"") + kCore + "\" ";  // the quoted path and the blank
  const std::size_t room = kMaxCommandLineUnits - line_head.size();
  EXPECT_TRUE(spawn_core(f.processes, f.hold(), std::string(room, 'a')));
  auto child = spawn_core(f.processes, f.hold(), std::string(room + 1, 'a'));
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), (SpawnError{std::nullopt, command_line_too_long(kMaxCommandLineUnits + 1)}));
  // Counted in UTF-16 units: a character beyond the BMP takes two.
  child = spawn_core(f.processes, f.hold(), std::string(room - 1, 'a') + "\xF0\x9F\x98\x80");
  ASSERT_FALSE(child);
  EXPECT_EQ(f.processes.creations().size(), 1u);
  EXPECT_EQ(child.error().text,
            "The core's command line would be 32767 characters long; a process can be given at most 32766.");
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
  auto held = f.hold();
  f.files.fail(FakeFiles::Op::final_path, kCore, fakes::access_denied());
  child = spawn_core(f.processes, held, "run");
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

TEST(HeldExecutable, AFileOnANetworkShareOrWithoutAFinalPathIsRefused) {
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
    // The final path leads to the held file itself (the hold opens it again to make sure).
    f.files.add_file(c.final_path, "core bytes");
    f.files.set_identity(c.final_path, os::FileIdentity{1, 2, 3});
    f.files.set_identity(kCore, os::FileIdentity{1, 2, 3});
    f.files.set_final_path(kCore, c.final_path);
    auto held = hold_executable(f.files, kCore);
    EXPECT_EQ(held.has_value(), c.held);
    if (!held) {
      EXPECT_EQ(held.error(), remote_executable_refusal());
    }
  }
  // Without its final path nothing can be held on the way to it: no hold.
  f.files.fail(FakeFiles::Op::final_path, kCore, fakes::access_denied());
  EXPECT_EQ(hold_executable(f.files, kCore).error(), fakes::access_denied());
}

TEST(HeldExecutable, AHostilePathIsRefusedBeforeAnyOpen) {
  Fixture f;
  for (const char* path : {R"(\\.\pipe\attack)", R"(\\host\share\core.exe)", R"(\\host@80\dav\core.exe)",
                           R"(\\?\UNC\host\share\core.exe)", R"(\\?\GLOBALROOT\Device\NamedPipe\x)",
                           R"(C:\Velaxis\NUL)", R"(C:\Velaxis\core.exe:stream)", R"(C:\Velaxis\..\core.exe)",
                           "core.exe", "//./pipe/attack"}) {
    SCOPED_TRACE(path);
    f.files.add_file(path, "core bytes");  // the fake would open it; nothing must ask it to
    EXPECT_EQ(hold_executable(f.files, path).error(), os::make_os_error(161, "The specified path is invalid."));
  }
  EXPECT_EQ(f.files.opened(), std::vector<std::string>{});
}

TEST(HeldExecutable, AHandleThatIsNoLocalDiskFileIsRefusedAfterTheOpen) {
  Fixture f;
  f.files.mark_not_local_disk(kCore);
  EXPECT_EQ(hold_executable(f.files, kCore).error(), os::not_local_disk_file());
  EXPECT_EQ(f.files.probe_exclusive(kCore).value(), os::ExclusiveOpen::opened) << "closed again at once";
}

TEST(HeldExecutable, AFileAboveTheSizeBoundIsRefused) {
  Fixture f;
  f.files.report_size(kCore, kMaxCoreFileSize + 1);
  EXPECT_EQ(hold_executable(f.files, kCore).error(), too_large_refusal());
  f.files.report_size(kCore, kMaxCoreFileSize);
  EXPECT_TRUE(hold_executable(f.files, kCore));
}

TEST(HeldExecutable, TheFoldersOfTheFinalPathAreHeldUntilTheHoldEnds) {
  Fixture f;
  f.files.add_file(R"(\\?\C:\Program Files\Velaxis\core.exe)", "core bytes");
  f.files.set_final_path(kCore, R"(\\?\C:\Program Files\Velaxis\core.exe)");
  f.files.set_identity(kCore, os::FileIdentity{1, 0, 9});
  f.files.set_identity(R"(\\?\C:\Program Files\Velaxis\core.exe)", os::FileIdentity{1, 0, 9});
  {
    auto held = f.hold();
    EXPECT_EQ(f.files.held_folders(),
              (std::vector<std::string>{R"(C:\Program Files)", R"(C:\Program Files\Velaxis)"}));  // held by either name
    EXPECT_EQ(held.folders().size(), 2u);
  }
  EXPECT_EQ(f.files.held_folders(), std::vector<std::string>{});
}

TEST(HeldExecutable, AFinalPathThatNoLongerLeadsToTheHeldFileIsRefused) {
  Fixture f;
  // A folder renamed before its hold, and another file put where the held one was: the final
  // path (which some file systems do not update) now names that other file.
  f.files.add_file(R"(C:\Moved\core.exe)", "other bytes");
  f.files.set_final_path(kCore, R"(C:\Moved\core.exe)");
  EXPECT_EQ(hold_executable(f.files, kCore).error(), moved_refusal());
  EXPECT_EQ(f.files.held_folders(), std::vector<std::string>{});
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
