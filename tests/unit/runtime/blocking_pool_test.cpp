#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "fakes/fake_clock.h"
#include "runtime/blocking_pool.h"
#include "runtime/run_blocking.h"
#include "runtime/runtime.h"
#include "support/bounded_wait.h"
#include "support/count_down.h"

namespace velaxis::runtime {
namespace {

namespace asio = boost::asio;

TEST(BlockingPool, ATaskThatThrowsIsReportedAndItsThreadServesOn) {
  // One thread only: the task after the throwing one runs only if that thread survived.
  std::mutex mutex;
  std::vector<std::string> reports;
  BlockingPool pool(BlockingPool::Options{.max_threads = 1, .escaped = [&](std::string_view thread, std::string_view what) {
                                            std::lock_guard lock(mutex);
                                            reports.push_back(std::string(thread) + ": " + std::string(what));
                                          }});
  std::promise<void> after;
  pool.post([] { throw std::runtime_error("out of luck"); });
  pool.post([] { throw 42; });
  pool.post([&] { after.set_value(); });
  test::wait_within(after.get_future(), "the task posted after the throwing ones");
  std::lock_guard lock(mutex);
  EXPECT_EQ(reports, (std::vector<std::string>{"blocking-pool task: out of luck", "blocking-pool task: unknown exception"}));
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPool, RunsManyBlockingTasksAtOnce) {
  // Far more tasks than processors, each holding its thread until all have started: a pool
  // with a fixed number of threads would never get there.
  constexpr int kTasks = 64;
  BlockingPool pool;
  test::CountDown all_running(kTasks);
  test::CountDown done(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    pool.post([&] {
      all_running.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();
  EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(kTasks));
}

TEST(BlockingPool, KeepsToItsCap) {
  BlockingPool pool(BlockingPool::Options{2, std::chrono::milliseconds(10'000)});
  std::promise<void> release;
  auto released = release.get_future().share();
  test::CountDown two_running(2);
  test::CountDown finished(3);
  for (int i = 0; i < 3; ++i) {
    pool.post([&, released] {
      two_running.count_down();
      released.wait();
      finished.count_down();
    });
  }
  two_running.wait();
  EXPECT_EQ(pool.thread_count(), 2u);
  release.set_value();
  finished.wait();  // the third ran on a thread that became free
}

TEST(BlockingPool, ShutdownDropsQueuedTasksAndDoesNotWaitForRunningOnes) {
  std::promise<void> release;
  test::CountDown running(1);
  std::atomic<int> dropped = 0;
  std::atomic<bool> second_ran = false;
  {
    BlockingPool pool(BlockingPool::Options{1, std::chrono::milliseconds(10'000)});
    pool.post([&running, released = release.get_future()]() mutable {
      running.count_down();
      released.wait();
    });
    running.wait();
    pool.submit([&](BlockingPool::Disposition d) {
      if (d == BlockingPool::Disposition::drop) ++dropped;
      else second_ran = true;
    });
    pool.shutdown();  // returns although the first task still blocks
    EXPECT_EQ(dropped.load(), 1);

    // Work handed over after the shutdown is dropped at once.
    pool.submit([&](BlockingPool::Disposition d) {
      if (d == BlockingPool::Disposition::drop) ++dropped;
    });
    EXPECT_EQ(dropped.load(), 2);
  }  // the pool is gone; its abandoned thread still runs
  release.set_value();
  EXPECT_FALSE(second_ran.load());
}

TEST(BlockingPool, IdleThreadsRetire) {
  BlockingPool pool(BlockingPool::Options{8, std::chrono::milliseconds(20)});
  test::CountDown done(1);
  pool.post([&] { done.count_down(); });
  done.wait();
  // Polls for the retirement the pool performs on its own schedule.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pool.thread_count() != 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  EXPECT_EQ(pool.thread_count(), 0u);
}

// Runs `body` as a coroutine on a fresh event loop until it finishes.
template <class Body>
void run_coroutine(Body body) {
  asio::io_context context(1);
  std::exception_ptr failure;
  asio::co_spawn(context, body(), [&](std::exception_ptr e) { failure = e; });
  context.run();
  if (failure) std::rethrow_exception(failure);
}

TEST(RunBlocking, ResumesOnTheCallersLoopWithTheResult) {
  BlockingPool pool;
  run_coroutine([&]() -> asio::awaitable<void> {
    const auto loop_thread = std::this_thread::get_id();
    auto result = co_await async_run_blocking(pool, [] { return std::this_thread::get_id(); });
    EXPECT_EQ(std::this_thread::get_id(), loop_thread);
    EXPECT_TRUE(result);  // (no ASSERT in a coroutine)
    if (result) {
      EXPECT_NE(*result, loop_thread);
    }

    auto nothing = co_await async_run_blocking(pool, [] {});
    EXPECT_TRUE(nothing);
  });
}

TEST(RunBlocking, ReportsAThrowingTaskAsFailed) {
  BlockingPool pool;
  run_coroutine([&]() -> asio::awaitable<void> {
    auto result = co_await async_run_blocking(pool, []() -> int { throw std::runtime_error("boom"); });
    EXPECT_FALSE(result);
    if (result) co_return;
    EXPECT_EQ(result.error().kind, BlockingFailure::Kind::failed);
    EXPECT_EQ(result.error().message, "boom");
  });
}

TEST(RunBlocking, ReportsADroppedTask) {
  BlockingPool pool;
  pool.shutdown();
  run_coroutine([&]() -> asio::awaitable<void> {
    auto result = co_await async_run_blocking(pool, [] { return 1; });
    EXPECT_FALSE(result);
    if (result) co_return;
    EXPECT_EQ(result.error().kind, BlockingFailure::Kind::dropped);
  });
}

// Work on its way through the queue: withdrawn by its caller, or taken by a thread after its
// deadline, it never runs and the wait completes with the reason; once started, it cannot be
// withdrawn and delivers its result.
TEST(RunQueued, WorkThatIsWithdrawnOrLateNeverRuns) {
  fakes::FakeClock clock;
  // One thread, held by a task the test releases: whatever is queued behind it waits.
  BlockingPool pool(BlockingPool::Options{.max_threads = 1});
  std::promise<void> release;
  test::CountDown blocker_running(1);
  pool.post([&blocker_running, released = release.get_future()]() mutable {
    blocker_running.count_down();
    released.wait();
  });
  blocker_running.wait();

  std::atomic<int> runs{0};
  const auto start = clock.monotonic_now();
  auto withdrawn = std::make_shared<QueuedWork>(clock, start + std::chrono::seconds(5));
  auto late = std::make_shared<QueuedWork>(clock, start + std::chrono::seconds(1));
  auto on_time = std::make_shared<QueuedWork>(clock, start + std::chrono::seconds(5));

  asio::io_context loop(1);
  std::vector<BlockingResult<int>> results;
  const auto await = [&](std::shared_ptr<QueuedWork> queued, int value) {
    asio::co_spawn(
        loop,
        [&, queued, value]() -> asio::awaitable<void> {
          results.push_back(co_await async_run_queued(pool, queued, [&runs, value] {
            ++runs;
            return value;
          }));
        },
        asio::detached);
  };
  await(withdrawn, 1);
  await(late, 2);
  await(on_time, 3);
  loop.poll();  // the three are queued behind the blocker
  ASSERT_TRUE(results.empty());

  // Withdrawn: the wait completes at once, though no thread is free.
  EXPECT_TRUE(withdrawn->withdraw({BlockingFailure::Kind::stopped, "the service is stopping"}));
  EXPECT_FALSE(withdrawn->withdraw({BlockingFailure::Kind::abandoned, "again"}));
  loop.run_one();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0]);
  EXPECT_EQ(results[0].error().kind, BlockingFailure::Kind::stopped);

  // Two seconds later the thread is free: the late one is not started, the other runs.
  clock.advance(std::chrono::seconds(2));
  release.set_value();
  while (results.size() < 3) loop.run_one();
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error().kind, BlockingFailure::Kind::expired);
  ASSERT_TRUE(results[2]);
  EXPECT_EQ(*results[2], 3);
  EXPECT_EQ(runs.load(), 1);
  // Started (and ended): too late to withdraw.
  EXPECT_FALSE(on_time->withdraw({BlockingFailure::Kind::abandoned, "late"}));
  loop.run();  // returns once the pool thread let go of the loop's work count
}

TEST(Runtime, ShutdownDoesNotWaitForBlockingWork) {
  auto runtime = Runtime::create(2);
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ((*runtime)->worker_contexts().size(), 2u);

  std::promise<void> release;
  test::CountDown running(1);
  (*runtime)->blocking().post([&running, released = release.get_future()]() mutable {
    running.count_down();
    released.wait();
  });
  running.wait();

  std::promise<int> watched;
  asio::post((*runtime)->task_context(), [&] { watched.set_value(7); });
  EXPECT_EQ(test::get_within(watched.get_future(), "the task on the task context"), 7);

  (*runtime)->shutdown();
  runtime->reset();
  release.set_value();
}

}  // namespace
}  // namespace velaxis::runtime
