/*
 * Checks that terminate_unreportable first writes its prefixed line to the log and then calls the
 * exit callback with 1. The sink and the callback append to one vector, so their order can be
 * compared. The callback only notes the code, so the test process lives on.
 */
#include "service/unreportable.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_threads.h"
#include "service/scm_log.h"

namespace velaxis::service {
namespace {

// Notes each message in the journal of events, after "log ".
class EventSink final : public log::Sink {
 public:
  // Both references belong to the test and must outlive the sink.
  explicit EventSink(std::vector<std::string>& events, std::mutex& mutex) : events_(events), mutex_(mutex) {}
  void write(std::string_view message) noexcept override {
    std::lock_guard lock(mutex_);
    events_.push_back("log " + std::string(message));
  }

 private:
  std::vector<std::string>& events_;
  std::mutex& mutex_;
};

TEST(TerminateUnreportable, WritesThePrefixedLineThenEndsTheProcessWithOne) {
  std::vector<std::string> events;
  // Needed because ScmLog writes on a thread of its own while the callback adds to the same
  // vector.
  std::mutex mutex;
  EventSink file(events, mutex);
  fakes::FakeThreads threads;
  ScmLog log(threads, file, std::chrono::hours(1));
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
