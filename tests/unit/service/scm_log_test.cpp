#include "service/scm_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_threads.h"
#include "fakes/recording_sink.h"
#include "support/count_down.h"

namespace velaxis::service {
namespace {

using namespace std::chrono_literals;

using Messages = std::vector<std::string>;

// The thread's body has no handler around the write: a sink never throws, so the "scm-log"
// thread cannot end the process by throwing.
static_assert(noexcept(std::declval<log::Sink&>().write(std::string_view())));

// Writes into `into` once the test releases it.
class GatedSink final : public log::Sink {
 public:
  GatedSink(test::CountDown& release, log::Sink& into) : release_(release), into_(into) {}
  void write(std::string_view message) noexcept override {
    release_.wait();
    into_.write(message);
  }

 private:
  test::CountDown& release_;
  log::Sink& into_;
};

TEST(WriteScmLog, WritesOnAThreadNamedScmLogAndReturnsWhenWritten) {
  fakes::RecordingSink written;
  fakes::FakeThreads threads;
  // A bound far beyond any test run: returning at all shows the completion was waited for.
  ScmLog log(threads, written, 1h);
  log.write("[scm] first");
  log.write("[scm] second");
  EXPECT_EQ(written.messages(), (Messages{"[scm] first", "[scm] second"}));
  EXPECT_EQ(threads.names(), (std::vector<std::string>{"scm-log", "scm-log"}));
}

TEST(WriteScmLog, ReturnsAfterTheBoundWhileTheWriteIsStuck) {
  fakes::RecordingSink written;
  test::CountDown release(1);
  GatedSink gated(release, written);
  fakes::FakeThreads threads;  // after the latch: joins the stuck thread before the count-down goes
  ScmLog log(threads, gated, 20ms);
  log.write("[scm] slow");
  // Returned without the write: the only way out was the bound.
  EXPECT_TRUE(written.messages().empty());
  release.count_down();
  threads.join_all();
  // The thread was not abandoned: it finishes the write by itself.
  EXPECT_EQ(written.messages(), (Messages{"[scm] slow"}));
}

TEST(WriteScmLog, ThreadThatCannotStartLosesTheMessageAndReturnsAtOnce) {
  fakes::RecordingSink written;
  fakes::FakeThreads threads;
  threads.fail_start(1, os::make_os_error(8, "Not enough memory"));
  ScmLog log(threads, written, 1h);
  log.write("[scm] lost");
  threads.join_all();
  EXPECT_TRUE(written.messages().empty());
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
  fakes::RecordingSink written;
  ScmLog log(threads, written, 1h);
  log.write("[scm] never written");
  EXPECT_TRUE(written.messages().empty());
}

}  // namespace
}  // namespace velaxis::service
