// The cases the process adapter of either build must pass alike, with the real test core, and
// those that the fake must pass with them; each adapter test adds what only its platform does.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "os/clock.h"
#include "os/processes.h"
#ifdef _WIN32
#include "os/utf8.h"
#endif
#include "process_identity/liveness.h"
#include "os/files.h"
#include "support/expected_error.h"
#include "support/processes_world.h"
#include "support/scratch_dir.h"
#include "support/started_core.h"

namespace velaxis::os {
namespace {

using test::ProcessesWorld;
using test::ProcessesWorldMaker;
using test::processes_worlds;
using test::running_under_wine;
using test::start_core;

// Whether the image path the adapter read names the test core's file.
bool names_the_core(const std::string& image) {
#ifdef _WIN32
  // Windows paths compare without regard to case.
  return ::CompareStringOrdinal(utf8_to_wide(image)->c_str(), -1, utf8_to_wide(test::kCore)->c_str(), -1, TRUE) ==
         CSTR_EQUAL;
#else
  return image == std::filesystem::canonical(test::kCore).string();
#endif
}

TEST(SystemProcesses, IdentityOfACreatedProcessAgreesWithAnOpenedHandle) {
  auto& p = system_processes();
  const auto before = system_clock().filetime_now();
  auto core = start_core("run");
  const auto after = system_clock().filetime_now();
  const auto pid = p.process_id(core.process).value();
  auto opened = p.open(pid, ProcessAccess::query_limited).value();
  const auto created_at = p.creation_time(core.process).value();
  EXPECT_EQ(p.creation_time(opened).value(), created_at);
  // The wall-clock moment of the start, not a raw tick count or another field: natively the
  // boot time it is counted from has whole seconds, so it may be off by up to two seconds
  // either way.
  constexpr std::int64_t kSlack = 2 * 10'000'000;
  EXPECT_GE(static_cast<std::int64_t>(created_at), before - kSlack);
  EXPECT_LE(static_cast<std::int64_t>(created_at), after + kSlack);
  const auto image = p.image_path(opened).value();
  EXPECT_TRUE(names_the_core(image)) << image;
  ASSERT_TRUE(p.terminate(core.process, 1));
}

template <class T>
bool denied(const Result<T>& result) {
  if (result) return false;
  EXPECT_TRUE(is_access_denied(result.error())) << result.error().message;
  return true;
}

class ProcessesConformance : public ::testing::TestWithParam<ProcessesWorldMaker> {
 protected:
  void SetUp() override { world = GetParam().make(); }
  std::unique_ptr<ProcessesWorld> world;
};

TEST_P(ProcessesConformance, TerminateWaitAndTheExitTests) {
  const struct {
    const char* what;
    const char* script;
    std::optional<std::uint32_t> terminate_with;
    std::uint32_t exit_code;
  } cases[] = {
      {"terminated", "run", 1, 1},
      {"terminated with another code", "run", 7, 7},
      {"exits with a code of its own", "exit:3", std::nullopt, 3},
  };
  auto& p = world->processes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& core = world->start(c.script);
    if (c.terminate_with) {
      EXPECT_EQ(p.wait(core, std::chrono::milliseconds(10)).value(), WaitOutcome::timeout);
      EXPECT_EQ(p.try_wait(core).value(), std::nullopt);
      EXPECT_EQ(p.exit_code(core).value(), kStillActive);
      ASSERT_TRUE(p.terminate(core, *c.terminate_with));
    }
    EXPECT_EQ(p.wait(core, kNoTimeLimit).value(), WaitOutcome::exited);
    EXPECT_EQ(p.try_wait(core).value(), std::optional<std::uint32_t>(c.exit_code));
    EXPECT_EQ(p.exit_code(core).value(), c.exit_code);
  }
}

TEST_P(ProcessesConformance, OpenRefusalsAreTheSystemsCodes) {
  auto& p = world->processes();
  // Far above any pid either system hands out; the first is also beyond what a pid_t holds.
  for (std::uint32_t pid : {0xFFFFFFF1u, 0x7FFFFFF1u}) {
    SCOPED_TRACE(pid);
    auto none = p.open(pid, ProcessAccess::query_limited);
    ASSERT_FALSE(none);
    EXPECT_TRUE(is_no_such_process(none.error())) << none.error().message;
  }

  const auto& core = world->start("run");
  auto query_only = p.open(p.process_id(core).value(), ProcessAccess::query_limited).value();
  auto refused = p.terminate(query_only, 1);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_access_denied(refused.error())) << refused.error().message;
  ASSERT_TRUE(p.terminate(core, 1));
}

// Each call needs its right, as Windows checks it on the handle; an exited process cannot be
// ended again.
TEST_P(ProcessesConformance, ACallWithoutItsRightIsRefused) {
  auto& p = world->processes();
  const auto& core = world->start("run");
  const auto pid = p.process_id(core).value();
  const struct {
    const char* what;
    ProcessAccess access;
    std::function<bool(const ProcessHandle&)> call;  // true: refused as access denied
  } cases[] = {
      {"wait without synchronize", ProcessAccess::query_limited,
       [&](const ProcessHandle& h) { return denied(p.wait(h, std::chrono::milliseconds(0))); }},
      {"try_wait without synchronize", ProcessAccess::query_limited,
       [&](const ProcessHandle& h) { return denied(p.try_wait(h)); }},
      {"terminate without terminate", ProcessAccess::synchronize | ProcessAccess::query_limited,
       [&](const ProcessHandle& h) { return denied(p.terminate(h, 1)); }},
      {"creation time without query", ProcessAccess::synchronize,
       [&](const ProcessHandle& h) { return denied(p.creation_time(h)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = p.open(pid, c.access);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_TRUE(c.call(*opened));
  }
  ASSERT_TRUE(p.terminate(core, 1));
  ASSERT_EQ(p.wait(core, kNoTimeLimit).value(), WaitOutcome::exited);
  if (!GetParam().fake && running_under_wine()) GTEST_SKIP() << "Wine answers TRUE to terminating an exited process";
  EXPECT_TRUE(denied(p.terminate(core, 2)));
  EXPECT_EQ(p.exit_code(core).value(), 1u) << "the first exit code stays";
}

// An exited process stays openable while anyone holds a handle to it (here the test's own),
// with the creation time it had: liveness must still see that it has gone.
TEST_P(ProcessesConformance, LivenessOfAChildBeforeAndAfterItExits) {
  using process_identity::ProcessLiveness;
  auto& p = world->processes();
  const auto& core = world->start("run");
  const auto pid = p.process_id(core).value();
  const auto created_at = p.creation_time(core).value();
  EXPECT_EQ(process_identity::check_liveness(p, {pid, created_at}), ProcessLiveness::alive);
  EXPECT_EQ(process_identity::check_liveness(p, {pid, created_at + 1}), ProcessLiveness::gone);

  // The exit is awaited through a second handle, which leaves the process unreaped natively.
  auto watcher = p.open(pid, ProcessAccess::synchronize | ProcessAccess::query_limited).value();
  ASSERT_TRUE(p.terminate(core, 1));
  ASSERT_EQ(p.wait(watcher, kNoTimeLimit).value(), WaitOutcome::exited);
  ASSERT_TRUE(p.open(pid, ProcessAccess::query_limited)) << "the exited process should still be openable";
  EXPECT_EQ(process_identity::check_liveness(p, {pid, created_at}), ProcessLiveness::gone);
  EXPECT_EQ(process_identity::check_liveness(p, {pid, created_at + 1}), ProcessLiveness::gone);
}

INSTANTIATE_TEST_SUITE_P(Processes, ProcessesConformance, ::testing::ValuesIn(processes_worlds()),
                         [](const auto& info) { return info.param.name; });

// The attack on a reclaim: a process started from victim.exe, the file renamed while it runs
// and another put at its name. Only the running file's own identity tells them apart.
TEST(SystemProcesses, TheRunningImageIsTheFileStartedFromAfterARenameAndAReplace) {
  test::ScratchDir dir;
  const auto victim = dir.path("victim.exe"), renamed = dir.path("renamed.exe");
  std::filesystem::copy_file(test::kCore, victim);
  const auto core = start_core("stderr:up;run", victim);
  ASSERT_TRUE(core.process.valid());
  // Its first line: the process has got past its start, and its modules are there to ask about.
  std::byte first{};
  ASSERT_EQ(core.stderr_read->read(std::span<std::byte>(&first, 1)).value_or(0), 1u);
  auto& p = system_processes();
  const auto identity_at = [](const std::string& path) {
    auto file = system_files().open_read(path, Share::read | Share::write | Share::del);
    EXPECT_TRUE(file) << path;
    return file ? (*file)->identity().value_or(FileIdentity{}) : FileIdentity{};
  };
  const auto before = p.image_identity(core.process);
#ifdef _WIN32
  // Wine answers the mapped file's name as it was at the start ("\??\Z:\..."), which cannot
  // vouch for a renamed file; the adapter refuses any answer not in Windows' device form.
  if (!before) {
    EXPECT_EQ(before.error().code, static_cast<std::uint32_t>(ERROR_NOT_SUPPORTED)) << before.error().message;
    return;
  }
#endif
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_EQ(*before, identity_at(victim));

  std::filesystem::rename(victim, renamed);
  std::filesystem::copy_file(test::kCore, victim);
  const auto after = p.image_identity(core.process);
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after, identity_at(renamed));
  EXPECT_NE(*after, identity_at(victim));
}

}  // namespace
}  // namespace velaxis::os
