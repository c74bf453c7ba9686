#include "service/unreportable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_threads.h"

namespace velaxis::service {
namespace {

TEST(TerminateUnreportable, WritesThePrefixedLineThenEndsTheProcessWithOne) {
  std::vector<std::string> events;
  std::mutex mutex;
  fakes::FakeThreads threads;
  ScmLog log(threads, [&](std::string_view line) {
    std::lock_guard lock(mutex);
    events.push_back("log " + std::string(line));
  }, std::chrono::hours(1));
  terminate_unreportable("report Stopped failed: The handle is invalid (os error 6)", log, [&](std::uint32_t code) {
    std::lock_guard lock(mutex);
    events.push_back("exit " + std::to_string(code));
  });
  EXPECT_EQ(events, (std::vector<std::string>{
                        "log [scm] unreportable failure, terminating to release the EXE: report Stopped failed: "
                        "The handle is invalid (os error 6)",
                        "exit 1"}));
}

}  // namespace
}  // namespace velaxis::service
