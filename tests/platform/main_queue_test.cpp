/*
 * Tests main_queue, which hands blocks from any thread to the main thread: post enqueues without
 * waiting, sync waits for the block's result or exception, and run_pending drains the queue by
 * hand. Blocks run in turns of the shared test event loop. Each test starts that loop with run and
 * ends it by posting a block that calls exit, so the place of that block in the queue decides when
 * the run stops.
 */
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/event_loop.h"
#include "platform/main_queue.h"
#include "platform/main_thread.h"
#include "support/desktop.h"
#include "support/temp_home.h"

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

// The thread that runs the tests counts as the main thread; a fresh std::thread does not.
TEST(MainQueue, MainThreadIsTheInitialThread) {
  EXPECT_TRUE(is_main_thread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = is_main_thread(); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST(MainQueue, BlocksRunInPostingOrderOnTheMainThread) {
  auto* loop = testing::test_event_loop();
  ASSERT_NE(loop, nullptr);
  std::vector<std::string> ran;
  bool all_on_main = true;
  // These are posted before the worker exists, so they come first. The worker's 50 follow in its
  // own order, and its exit block, posted last, ends the run only after all 53 have run.
  for (int i = 0; i < 3; ++i) main_queue::post([&, i] { ran.push_back("main " + std::to_string(i)); });
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      main_queue::post([&, i] {
        all_on_main = all_on_main && is_main_thread();
        ran.push_back("worker " + std::to_string(i));
      });
    }
    main_queue::post([&] { loop->exit(); });
  });
  testing::ScriptedHandler handler;
  loop->run(handler);
  worker.join();
  ASSERT_EQ(ran.size(), 53u);
  EXPECT_EQ(ran[0], "main 0");
  EXPECT_EQ(ran[2], "main 2");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[3 + i], "worker " + std::to_string(i));
  EXPECT_TRUE(all_on_main);
}

TEST(MainQueue, SyncFromAnotherThreadWaitsForTheMainThread) {
  auto* loop = testing::test_event_loop();
  ASSERT_NE(loop, nullptr);
  int result = 0;
  bool ran_on_main = false;
  std::thread worker([&] {
    // The worker blocks in sync until the main thread's loop has run the block and handed back 42.
    result = main_queue::sync([&] {
      ran_on_main = is_main_thread();
      return 42;
    });
    main_queue::post([&] { loop->exit(); });
  });
  testing::ScriptedHandler handler;
  loop->run(handler);
  worker.join();
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(ran_on_main);
}

// A worker and the main thread in lock step, so that posts fall at every point of the loop's
// turn, also just after the turn has run the queue and before it sleeps: each post must wake the
// sleeping loop. A lost wake-up leaves the loop asleep until the deadline.
TEST(MainQueue, EveryPostWakesTheLoopWhereverItFallsInTheTurn) {
  auto* loop = testing::test_event_loop();
  ASSERT_NE(loop, nullptr);
  constexpr int ROUNDS = 20000;
  int answered = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> worker_done{false};
  std::thread worker([&] {
    for (int i = 0; i < ROUNDS && !stop; ++i) main_queue::sync([&] { ++answered; });
    main_queue::post([&] { loop->exit(); });
    worker_done = true;
  });
  testing::ScriptedHandler handler;
  // The loop sleeps at most until this deadline. If a post's wake-up is lost, the loop stays
  // asleep until then and exits, and answered falls short of ROUNDS.
  const auto deadline = loop->now() + 60s;
  handler.on_about_to_wait = [&](EventLoop& l) {
    if (l.now() >= deadline) l.exit();
    else l.wake_at(deadline);
  };
  loop->run(handler);
  EXPECT_EQ(answered, ROUNDS) << "posts taken before the deadline";
  // A worker left waiting on a lost wake-up is let go before the test ends.
  stop = true;
  while (!worker_done) main_queue::run_pending();
  worker.join();
  // Runs that last exit block here, so it is not left queued for a later test.
  main_queue::run_pending();
}

TEST(MainQueue, SyncOnTheMainThreadRunsAtOnce) {
  // No loop runs here: the block must not wait for one.
  std::vector<int> order;
  main_queue::post([&] { order.push_back(2); });
  // On the main thread sync runs the block inline, and the nested sync does too rather than
  // waiting on itself. The earlier post still waits, so order holds only 1.
  const int v = main_queue::sync([&] {
    order.push_back(1);
    return main_queue::sync([] { return 7; });
  });
  EXPECT_EQ(v, 7);
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_EQ(main_queue::run_pending(), 1u);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainQueue, AThrowingBlockIsLoggedAndTheQueueGoesOn) {
  testing::LogCapture logs;
  auto* loop = testing::test_event_loop();
  ASSERT_NE(loop, nullptr);
  bool next_ran = false;
  // The loop catches the exception, logs its message once, and goes on to the next two blocks.
  main_queue::post([] { throw std::runtime_error("坏了"); });
  main_queue::post([&] { next_ran = true; });
  main_queue::post([&] { loop->exit(); });
  testing::ScriptedHandler handler;
  loop->run(handler);
  EXPECT_TRUE(next_ran);
  EXPECT_EQ(logs.count("主线程任务抛出异常: 坏了"), 1u);
}

TEST(MainQueue, SyncRethrowsTheBlocksExceptionToTheCaller) {
  auto* loop = testing::test_event_loop();
  ASSERT_NE(loop, nullptr);
  std::string caught;
  std::thread worker([&] {
    try {
      main_queue::sync([]() -> int { throw std::runtime_error("来自主线程"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    main_queue::post([&] { loop->exit(); });
  });
  testing::ScriptedHandler handler;
  loop->run(handler);
  worker.join();
  EXPECT_EQ(caught, "来自主线程");
}

TEST(MainQueue, BlocksPostedByABlockRunInALaterTurn) {
  auto* loop = testing::test_event_loop();
  ASSERT_NE(loop, nullptr);
  std::vector<std::string> seen;
  testing::ScriptedHandler handler;
  handler.on_about_to_wait = [&](EventLoop& l) {
    seen.push_back("about_to_wait");
    if (seen.size() > 20) l.exit();
  };
  // The inner post, made while the queue is being run, waits for the next turn, so about_to_wait
  // comes between outer and inner. More than 20 waits ends a run that never reaches inner.
  main_queue::post([&] {
    seen.push_back("outer");
    main_queue::post([&] {
      seen.push_back("inner");
      loop->exit();
    });
  });
  loop->run(handler);
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "about_to_wait", "inner", "about_to_wait"}));
}

}  // namespace
}  // namespace vesk::platform
