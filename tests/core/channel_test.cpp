#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(Channel, TryRecvTellsEmptyValueAndDisconnected) {
  auto [tx, rx] = channel<std::string>();
  EXPECT_TRUE(rx.try_recv().empty());

  ASSERT_TRUE(tx.send("a"));
  ASSERT_TRUE(tx.send("b"));
  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "a");

  // Values sent before the last sender left are still delivered, then the end shows.
  tx.reset();
  auto second = rx.try_recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "b");
  EXPECT_TRUE(rx.try_recv().disconnected());
  EXPECT_FALSE(rx.recv().has_value());
}

TEST(Channel, RecvTimeoutWaitsForAValueOrGivesUp) {
  auto [tx, rx] = channel<int>();
  EXPECT_TRUE(rx.recv_timeout(10ms).empty());

  std::thread sender([tx = std::move(tx)] { tx.send(7); });
  auto got = rx.recv_timeout(10s);
  sender.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 7);
  // The sender went with its thread.
  EXPECT_TRUE(rx.recv_timeout(10s).disconnected());
}

TEST(Channel, SendFailsOnceTheReceiverIsDropped) {
  auto [tx, rx] = channel<int>();
  EXPECT_TRUE(tx.receiver_alive());
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(1));
}

TEST(Channel, ManySendersOnSeveralThreadsDeliverEveryValue) {
  constexpr int threads = 6;
  constexpr int per_thread = 2000;
  auto [tx, rx] = channel<int>();
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([tx, t] {
      for (int i = 0; i < per_thread; ++i) tx.send(t * per_thread + i);
    });
  }
  tx.reset();

  std::vector<int> got;
  while (auto v = rx.recv()) got.push_back(*v);
  for (auto& s : senders) s.join();

  ASSERT_EQ(got.size(), static_cast<size_t>(threads * per_thread));
  std::ranges::sort(got);
  for (int i = 0; i < threads * per_thread; ++i) ASSERT_EQ(got[i], i);
}

TEST(Oneshot, TryRecvTellsNothingYetFromSenderGone) {
  auto [tx, rx] = oneshot<std::string>();
  EXPECT_TRUE(rx.try_recv().empty());
  { auto dropped = std::move(tx); }
  EXPECT_TRUE(rx.try_recv().disconnected());
  EXPECT_TRUE(rx.recv_timeout(10s).disconnected());
}

TEST(Oneshot, ReadyAndHasValueTellAnAnswerFromAnEndWithoutTakingIt) {
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_FALSE(rx.ready());
    EXPECT_FALSE(rx.has_value());
    ASSERT_TRUE(tx.send(7));
    EXPECT_TRUE(rx.ready());
    EXPECT_TRUE(rx.has_value());
    EXPECT_TRUE(rx.has_value()) << "looking does not take it";
    EXPECT_EQ(*rx.try_recv(), 7);
    EXPECT_TRUE(rx.ready());
    EXPECT_FALSE(rx.has_value()) << "taken";
  }
  auto [tx, rx] = oneshot<int>();
  { auto dropped = std::move(tx); }
  EXPECT_TRUE(rx.ready());
  EXPECT_FALSE(rx.has_value());
  EXPECT_TRUE(rx.try_recv().disconnected());
}

TEST(Oneshot, DeliversOneValueAcrossThreads) {
  auto [tx, rx] = oneshot<std::string>();
  EXPECT_TRUE(rx.recv_timeout(5ms).empty());
  std::thread sender([tx = std::move(tx)]() mutable { tx.send("report"); });
  auto got = rx.recv_timeout(10s);
  sender.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "report");
  // Taken: nothing more will come.
  EXPECT_TRUE(rx.try_recv().disconnected());
}

TEST(Oneshot, SendToADroppedReceiverFails) {
  auto [tx, rx] = oneshot<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(3));
}

TEST(Oneshot, RecvBlocksUntilTheSenderDecides) {
  auto [tx, rx] = oneshot<int>();
  std::thread sender([tx = std::move(tx)]() mutable { tx.send(42); });
  auto v = rx.recv();
  sender.join();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, 42);

  auto [tx2, rx2] = oneshot<int>();
  std::thread dropper([tx2 = std::move(tx2)] {});
  EXPECT_FALSE(rx2.recv().has_value());
  dropper.join();
}

}  // namespace
}  // namespace vesk
