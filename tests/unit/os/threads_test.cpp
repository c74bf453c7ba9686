// A thread whose body throws ends alone, and says so once.
#include "os/threads.h"
#include "support/bounded_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velaxis::os {
namespace {

struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> seen;

  // N.B. Notified under the lock: once the test has seen its count it destroys this object,
  // which a notify after the unlock could still be using.
  void add(std::string_view thread, std::string_view what) {
    std::lock_guard lock(mutex);
    seen.emplace_back(thread, what);
    changed.notify_all();
  }
  std::vector<std::pair<std::string, std::string>> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    test::wait_until(changed, lock, [&] { return seen.size() >= n; }, std::to_string(n) + " thread(s) seen");
    return seen;
  }
};

TEST(SystemThreads, ABodyThatThrowsEndsItsThreadAndIsReportedOnce) {
  Reports reports;
  SystemThreads threads([&](std::string_view thread, std::string_view what) { reports.add(thread, what); });
  ASSERT_TRUE(threads.start_detached("core-stderr-mirror", [] { throw std::bad_alloc(); }));
  EXPECT_EQ(reports.wait_for(1)[0].first, "core-stderr-mirror");
  ASSERT_TRUE(threads.start_detached("w4b-hash", [] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(threads.start_detached("", [] { throw 7; }));
  const auto seen = reports.wait_for(3);
  ASSERT_EQ(seen.size(), 3u);
  // The other two in either order; the process lived through all three.
  std::vector<std::pair<std::string, std::string>> rest(seen.begin() + 1, seen.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::pair<std::string, std::string>>{{"", "unknown exception"}, {"w4b-hash", "boom"}}));
}

TEST(SystemThreads, AReportThatThrowsIsSwallowedToo) {
  Reports reports;
  SystemThreads threads([&](std::string_view thread, std::string_view what) {
    reports.add(thread, what);
    throw std::runtime_error("the report failed");
  });
  ASSERT_TRUE(threads.start_detached("scm-log", [] { throw std::runtime_error("first"); }));
  ASSERT_TRUE(threads.start_detached("scm-log", [] { throw std::runtime_error("second"); }));
  EXPECT_EQ(reports.wait_for(2).size(), 2u);
}

}  // namespace
}  // namespace velaxis::os
