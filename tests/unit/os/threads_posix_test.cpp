/*
 * Starts a detached thread that reads its own name back through pthreads and hands it to the test
 * in a promise. The expected text is therefore the name as the system holds it, after any cut, not
 * the one asked for.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "os/threads.h"
#include "support/bounded_wait.h"

namespace velaxis::os {
namespace {

std::string name_seen_by_a_thread_named(std::string name) {
  std::promise<std::string> seen;
  auto future = seen.get_future();
  auto started = system_threads().start_detached(std::move(name), [&seen] {
    char buf[64] = {};
    ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
    seen.set_value(buf);
  });
  EXPECT_TRUE(started);
  return test::get_within(future, "the name the thread saw");
}

TEST(SystemThreads, StartedThreadsCarryTheirName) {
  EXPECT_EQ(name_seen_by_a_thread_named("w4b-hash"), "w4b-hash");
  // Linux keeps 15 bytes of a name.
  EXPECT_EQ(name_seen_by_a_thread_named("core-stderr-mirror"), "core-stderr-mir");
}

}  // namespace
}  // namespace velaxis::os
