/*
 * Checks the channels' failure values, item order and closing rules, mostly on one thread and in
 * two tests with a second one. Each test makes its own channel, so none depends on another. The
 * sleeps only make it likely that the main thread is already waiting; the expected results hold in
 * either order.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace talo {
namespace {

using namespace std::chrono_literals;

TEST(Channel, FailureTexts) {
  EXPECT_EQ(to_error(SendFailure::Full).message(), "sending on a full channel");
  EXPECT_EQ(to_error(SendFailure::Closed).message(), "sending on a closed channel");
  EXPECT_EQ(to_error(RecvFailure::Timeout).message(), "timed out waiting on channel");
  EXPECT_EQ(to_error(RecvFailure::Closed).message(), "channel is empty and sending half is closed");
}

TEST(Channel, BoundedTrySendFailsWhenFullAndRecoversWhenDrained) {
  auto [tx, rx] = bounded_channel<int>(2);
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(tx.try_send(2));
  auto full = tx.try_send(3);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), SendFailure::Full);
  EXPECT_EQ(*rx.recv(), 1);
  ASSERT_TRUE(tx.try_send(3));
  EXPECT_EQ(*rx.recv(), 2);
  EXPECT_EQ(*rx.recv(), 3);
  EXPECT_EQ(rx.try_recv().error(), RecvFailure::Empty);
}

TEST(Channel, ClosesForTheReceiverOnlyAfterTheQueueDrains) {
  auto [tx, rx] = bounded_channel<int>(4);
  // The copy raises the sender count to 2, so resetting tx leaves the channel open.
  auto tx2 = tx;
  ASSERT_TRUE(tx.send(7));
  ASSERT_TRUE(tx.send(8));
  tx.reset();
  EXPECT_EQ(*rx.recv(), 7);
  auto eight = rx.try_recv();  // still queued after its sender left
  ASSERT_TRUE(eight);
  EXPECT_EQ(*eight, 8);
  EXPECT_EQ(rx.try_recv().error(), RecvFailure::Empty);  // tx2 still open
  tx2.reset();
  EXPECT_EQ(rx.recv().error(), RecvFailure::Closed);
  // The wait's condition already holds on a closed channel, so the answer is Closed, not Timeout.
  EXPECT_EQ(rx.recv_timeout(1ms).error(), RecvFailure::Closed);
}

TEST(Channel, SendersSeeTheReceiverGoneEvenWhileWaiting) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::thread t([&rx = rx] {
    std::this_thread::sleep_for(20ms);
    rx.reset();
  });
  auto r = tx.send(2);  // waits while full until the receiver goes
  // Join before any ASSERT: a failed one returns from the test, and destroying a joinable thread
  // ends the process.
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SendFailure::Closed);
  EXPECT_EQ(tx.try_send(3).error(), SendFailure::Closed);
}

TEST(Channel, DeadlineReceiveTimesOutAndWakesOnSend) {
  auto [tx, rx] = unbounded_channel<int>();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_deadline(start + 30ms).error(), RecvFailure::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  std::thread t([&tx = tx] {
    std::this_thread::sleep_for(10ms);
    (void)tx.send(42);
  });
  // The 5 s are only an upper bound; the send ends the wait.
  auto v = rx.recv_timeout(5s);
  t.join();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 42);
}

TEST(Channel, UnboundedNeverFills) {
  auto [tx, rx] = unbounded_channel<int>();
  // Capacity 0 means full() is false at every size, so try_send cannot answer Full.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.try_send(i));
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(*rx.try_recv(), i);
}

}  // namespace
}  // namespace talo
