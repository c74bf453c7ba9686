/*
 * Gives run_shutdown_pass small coroutines that end in different ways: by finishing, by still
 * waiting at the deadline, or by throwing. The call blocks until the pass is over or abandoned, so
 * the tests read their flags right after it without a join or a lock.
 */
#include "service/shutdown_pass.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velaxis::service {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(ShutdownPassRunner, RunsThePassToItsEndOnTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  bool finished = false;
  run_shutdown_pass(
      [&]() -> asio::awaitable<void> {
        // The timer makes the pass suspend, so the thread id below is taken after a resumption and
        // not in the coroutine's first stretch.
        asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
        co_await timer.async_wait(asio::use_awaitable);
        ran_on = std::this_thread::get_id();
        finished = true;
      },
      1h);
  EXPECT_TRUE(finished);
  EXPECT_EQ(ran_on, caller);
}

TEST(ShutdownPassRunner, AbandonsAPassStillWaitingAtTheDeadline) {
  bool resumed = false;
  bool frame_destroyed = false;
  struct OnDestroy {
    bool& flag;
    ~OnDestroy() { flag = true; }
  };
  run_shutdown_pass(
      [&]() -> asio::awaitable<void> {
        // Lives in the coroutine frame, so its destructor sets the flag even though the wait below
        // never completes.
        OnDestroy guard{frame_destroyed};
        asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
        co_await timer.async_wait(asio::use_awaitable);
        resumed = true;
      },
      10ms);
  EXPECT_FALSE(resumed);
  // Nothing of the pass outlives the call.
  EXPECT_TRUE(frame_destroyed);
}

TEST(ShutdownPassRunner, PassThatThrowsIsSimplyOver) {
  // run_shutdown_pass is noexcept: an escaping exception would end the test process.
  bool ran = false;
  run_shutdown_pass([&]() -> asio::awaitable<void> {
    ran = true;
    // The co_return after this throw is never reached. It makes the lambda a coroutine, so the
    // exception comes out of the awaitable and not out of the call that creates it.
    throw std::runtime_error("round failed");
    co_return;
  });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace velaxis::service
