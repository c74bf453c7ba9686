/*
 * Sends status reports through a StatusHandle and checks their field values, and what a caller
 * sees when the reporter fails or the handle is empty. The handle owns its reporter, so each test
 * that sets one keeps a shared Journal to read what was sent.
 */
#include "service/status.h"

#include <gtest/gtest.h>

#include "recording_reporter.h"

namespace velaxis::service {
namespace {

using testing::Journal;
using testing::RecordingReporter;

TEST(StatusReports, SendEverySevenFieldsAsTheRowsGiveThem) {
  auto journal = std::make_shared<Journal>();
  StatusHandle handle;
  ASSERT_TRUE(handle.set(std::make_unique<RecordingReporter>(journal)));

  ASSERT_TRUE(report_running(handle));
  report_stop_pending(handle);
  ASSERT_TRUE(report_stopped(handle, /*success=*/true));
  // The two stopped reports differ in two fields: success leaves win32 and specific at 0, failure
  // sends 1066 and 1.
  ASSERT_TRUE(report_stopped(handle, /*success=*/false));

  //                type  state controls win32 specific checkpoint hint
  const std::vector<ServiceStatus> expected = {
      {0x10, 4, 0x101, 0, 0, 0, 0},
      {0x10, 3, 0, 0, 0, 0, 5000},
      {0x10, 1, 0, 0, 0, 0, 0},
      {0x10, 1, 0, 1066, 1, 0, 0},
  };
  EXPECT_EQ(journal->reports(), expected);
}

TEST(StatusReports, ReporterFailureReachesTheCaller) {
  auto journal = std::make_shared<Journal>();
  StatusHandle handle;
  // States 4 and 1 are the running and stopped reports, so both calls below fail, with the
  // reporter's code 6 passed through.
  handle.set(std::make_unique<RecordingReporter>(journal, std::set<std::uint32_t>{4, 1}));
  auto running = report_running(handle);
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().code, 6u);
  EXPECT_FALSE(report_stopped(handle, true));
}

TEST(StatusReports, EmptyHandleFailsRunningAndStoppedAndSkipsStopPending) {
  StatusHandle handle;
  EXPECT_FALSE(report_running(handle));
  EXPECT_FALSE(report_stopped(handle, true));
  report_stop_pending(handle);  // must not touch a reporter that does not exist
  EXPECT_EQ(handle.get(), nullptr);
}

TEST(StatusHandleTest, IsSetOnceAndNeverReplaced) {
  auto first = std::make_shared<Journal>();
  auto second = std::make_shared<Journal>();
  StatusHandle handle;
  EXPECT_TRUE(handle.set(std::make_unique<RecordingReporter>(first)));
  // The refusal must also leave the handle as it was, which is why the next report has to land in
  // `first`.
  EXPECT_FALSE(handle.set(std::make_unique<RecordingReporter>(second)));
  ASSERT_TRUE(report_running(handle));
  EXPECT_EQ(first->reports().size(), 1u);
  EXPECT_TRUE(second->reports().empty());
}

}  // namespace
}  // namespace velaxis::service
