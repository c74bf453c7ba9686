#include "service/scm_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_threads.h"
#include "support/count_down.h"

namespace velaxis::service {
namespace {

using namespace std::chrono_literals;

struct Written {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

TEST(WriteScmLog, WritesOnAThreadNamedScmLogAndReturnsWhenWritten) {
  Written written;
  fakes::FakeThreads threads;
  // A bound far beyond any test run: returning at all shows the completion was waited for.
  ScmLog log(threads, [&](std::string_view line) { written.add(line); }, 1h);
  log.write("[scm] first");
  log.write("[scm] second");
  EXPECT_EQ(written.get(), (std::vector<std::string>{"[scm] first", "[scm] second"}));
  EXPECT_EQ(threads.names(), (std::vector<std::string>{"scm-log", "scm-log"}));
}

TEST(WriteScmLog, ReturnsAfterTheBoundWhileTheWriteIsStuck) {
  Written written;
  test::CountDown release(1);
  fakes::FakeThreads threads;  // after the latch: joins the stuck thread before the count-down goes
  ScmLog log(threads, [&](std::string_view line) {
    release.wait();
    written.add(line);
  }, 20ms);
  log.write("[scm] slow");
  // Returned without the write: the only way out was the bound.
  EXPECT_TRUE(written.get().empty());
  release.count_down();
  threads.join_all();
  // The thread was not abandoned: it finishes the write by itself.
  EXPECT_EQ(written.get(), (std::vector<std::string>{"[scm] slow"}));
}

TEST(WriteScmLog, ThreadThatCannotStartLosesTheMessageAndReturnsAtOnce) {
  Written written;
  fakes::FakeThreads threads;
  threads.fail_start(1, os::make_os_error(8, "Not enough memory"));
  ScmLog log(threads, [&](std::string_view line) { written.add(line); }, 1h);
  log.write("[scm] lost");
  threads.join_all();
  EXPECT_TRUE(written.get().empty());
  EXPECT_EQ(threads.start_calls(), 1u);
}

TEST(WriteScmLog, ThreadThatEndsWithoutSignallingReleasesTheCaller) {
  // A body that is dropped without running stands for a thread that went away: the wait ends
  // then, not at the bound.
  class DroppingThreads final : public os::Threads {
   public:
    os::Result<void> start_detached(std::string, std::function<void()> body) override {
      std::thread([b = std::move(body)]() mutable { auto gone = std::move(b); }).join();
      return {};
    }
  } threads;
  bool wrote = false;
  ScmLog log(threads, [&](std::string_view) { wrote = true; }, 1h);
  log.write("[scm] never written");
  EXPECT_FALSE(wrote);
}

TEST(WriteScmLog, WriterThatThrowsDoesNotEscapeItsThread) {
  fakes::FakeThreads threads;
  bool tried = false;
  ScmLog log(threads, [&](std::string_view) {
    tried = true;
    throw std::runtime_error("disk gone");
  }, 1h);
  // Returns well before the bound: a failed write still signals completion.
  log.write("[scm] line");
  EXPECT_TRUE(tried);
}

}  // namespace
}  // namespace velaxis::service
