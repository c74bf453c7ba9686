/*
 * Checks both ends of the bounded waits: a condition that stays false ends in BoundedWaitExpired,
 * and one that already holds returns without any notification.
 */
#include "support/bounded_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "sync/one_shot.h"

namespace velaxis::test {
namespace {

using namespace std::chrono_literals;

TEST(BoundedWait, AWaitForWhatNeverComesFailsNamingItAndWhereItWaited) {
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_lock lock(mutex);
  try {
    // Nothing notifies and the predicate stays false, so only the 1 ms limit can end this wait.
    wait_until_within(changed, lock, [] { return false; }, 1ms, "the answer");
    FAIL() << "the wait did not give up";
  } catch (const BoundedWaitExpired& expired) {
    const std::string text = expired.what();
    // Stops at the colon after the file name, so moving the call within the file does not break
    // the test.
    EXPECT_NE(text.find("waited 1 ms for the answer (" + std::string(__FILE__) + ":"), std::string::npos) << text;
  }
}

TEST(BoundedWait, WhatHasComeEndsTheWaitAtOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_lock lock(mutex);
  EXPECT_NO_THROW(wait_until(changed, lock, [] { return true; }, "what is already there"));

  sync::OneShot<int> shot;
  shot.set(7);
  EXPECT_EQ(wait_shot(shot, "the shot"), 7);
}

}  // namespace
}  // namespace velaxis::test
