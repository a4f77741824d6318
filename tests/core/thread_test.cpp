// Starting threads: a body that throws ends only its thread, with the crash line and its channel
// closed; a thread that cannot start is an error and its body never runs.
#include <chrono>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/channel.h"
#include "core/crash.h"
#include "core/thread.h"
#include "support/temp_home.h"
#include "support/threads.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

struct Throwing {
  const char* name;
  void (*raise)();
  std::string line;  // the crash line's message, without its level and target
};

[[noreturn]] void raise_panic() { panic("索引越界"); }

TEST(Thread, ABodyThatThrowsEndsOnlyItsThreadWithOneCrashLine) {
  const int panic_line = __LINE__ - 3;
  const std::vector<Throwing> cases{
      {"panic", raise_panic, "程序崩溃: 索引越界 at " + std::string(__FILE__) + ":" + std::to_string(panic_line) + ":"},
      {"std exception", [] { throw std::runtime_error("boom"); }, "程序崩溃: boom at <unknown>:0:0"},
      {"anything else", [] { throw 42; }, "程序崩溃: Unknown panic at <unknown>:0:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    auto [tx, rx] = oneshot<int>();
    ASSERT_TRUE(spawn_detached([tx = std::move(tx), raise = c.raise]() mutable {
      raise();
      tx.send(1);
    }));
    auto got = rx.recv_timeout(20s);
    EXPECT_TRUE(got.disconnected()) << "the waiter sees the channel close, no value";
    ASSERT_TRUE(log.wait_for("程序崩溃", 20s));
    EXPECT_EQ(log.count("程序崩溃"), 1u);
    EXPECT_EQ(log.count("ERROR vesk: " + c.line), 1u) << log.joined();
  }

  // A joinable thread is guarded the same way.
  testing::LogCapture log;
  auto thread = spawn_thread([] { throw std::runtime_error("joined"); });
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_EQ(log.count("ERROR vesk: 程序崩溃: joined at <unknown>:0:0"), 1u);
}

TEST(Thread, AThreadThatCannotStartIsAnErrorAndItsBodyIsDroppedUnrun) {
  testing::ThreadsCannotStart refused;
  ASSERT_TRUE(refused.ok());
  bool ran = false;
  auto [tx, rx] = oneshot<int>();
  auto started = spawn_detached([&ran, tx = std::move(tx)]() mutable {
    ran = true;
    tx.send(1);
  });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "Resource temporarily unavailable");
  EXPECT_TRUE(rx.try_recv().disconnected()) << "the body and its sending end are gone at once";
  EXPECT_FALSE(ran);
  EXPECT_FALSE(spawn_thread([] {}));
}

}  // namespace
}  // namespace vesk
