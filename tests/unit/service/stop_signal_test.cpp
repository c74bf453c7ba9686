/*
 * Checks the sender and receiver pair of a stop signal, and the slot that holds a sender until a
 * stop is requested. A wait ends with true after a send and with false once the sender is
 * destroyed unsent, so a waiter is released either way.
 */
#include "service/stop_signal.h"

#include <gtest/gtest.h>

#include <thread>

namespace velaxis::service {
namespace {

TEST(StopSignalTest, WaitReturnsWhenGivenFromAnotherThread) {
  auto [sender, receiver] = StopSignal::create();
  // send() is called on an rvalue, so the lambda is mutable to let the captured sender be moved
  // from.
  std::thread giver([s = std::move(sender)]() mutable { std::move(s).send(); });
  EXPECT_TRUE(receiver.wait());
  giver.join();
}

TEST(StopSignalTest, SignalGivenBeforeWaitIsKept) {
  auto [sender, receiver] = StopSignal::create();
  std::move(sender).send();
  EXPECT_TRUE(receiver.given());
  EXPECT_TRUE(receiver.wait());
}

TEST(StopSignalTest, SenderDroppedUnsentReleasesTheWaiter) {
  auto [sender, receiver] = StopSignal::create();
  { auto dropped = std::move(sender); }
  EXPECT_FALSE(receiver.wait());
  EXPECT_FALSE(receiver.given());
}

TEST(StopSenderSlotTest, PutDropsThePreviousSender) {
  StopSenderSlot slot;
  auto [first, first_receiver] = StopSignal::create();
  auto [second, second_receiver] = StopSignal::create();
  slot.put(std::move(first));
  slot.put(std::move(second));
  EXPECT_FALSE(first_receiver.wait());  // dropped, not sent
  // Takes the sender out of the slot as it sends, which leaves the slot empty for the second
  // request.
  request_stop(slot);
  EXPECT_TRUE(second_receiver.given());
  request_stop(slot);  // empty now: nothing to send, nothing breaks
  EXPECT_FALSE(slot.take().has_value());
}

}  // namespace
}  // namespace velaxis::service
