#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/channel.h"
#include "core/pool.h"
#include "support/fresh_process.h"

namespace vesk::pool {
namespace {

using namespace std::chrono_literals;

TEST(Pool, ThreadCountComesFromAPositiveInteger) {
  struct Case {
    std::string value;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"1", 1},
      {"4", 4},
      {"016", 16},
      {"0", std::nullopt},
      {"-2", std::nullopt},
      {"", std::nullopt},
      {" 4", std::nullopt},
      {"4 ", std::nullopt},
      {"+4", std::nullopt},
      {"four", std::nullopt},
      {"2.5", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_thread_count(c.value), c.expected) << "'" << c.value << "'";
}

// The pool is sized at its first use in a process: each test that sets the size checks in a fresh
// process.
TEST(Pool, SizeIsTakenFromTheEnvironment) {
  testing::in_fresh_process([] {
    ::setenv(THREADS_ENV, "3", 1);
    EXPECT_EQ(thread_count(), 3u);
    EXPECT_EQ(arena().max_concurrency(), 3);
  });
}

TEST(Pool, InvalidSizeFallsBackToTheHardware) {
  testing::in_fresh_process([] {
    ::setenv(THREADS_ENV, "zero", 1);
    const unsigned hardware = std::thread::hardware_concurrency();
    EXPECT_EQ(thread_count(), hardware == 0 ? 1u : hardware);
  });
}

TEST(Pool, JoinRunsBothSidesAtOnce) {
  testing::in_fresh_process([] {
    ::setenv(THREADS_ENV, "4", 1);
    // Each side waits for the other's signal: this only finishes when they really overlap.
    auto [to_a, from_b] = channel<int>();
    auto [to_b, from_a] = channel<int>();
    auto [ra, rb] = join(
        [&, tx = to_b] {
          tx.send(1);
          return from_b.recv_timeout(10s).has_value();
        },
        [&, tx = to_a] {
          tx.send(2);
          return from_a.recv_timeout(10s).has_value();
        });
    EXPECT_TRUE(ra);
    EXPECT_TRUE(rb);
  });
}

TEST(Pool, JoinWithOneThreadRunsBothInTurn) {
  testing::in_fresh_process([] {
    ::setenv(THREADS_ENV, "1", 1);
    EXPECT_EQ(thread_count(), 1u);
    auto [a, b] = join([] { return std::string("a"); }, [] { return 2; });
    EXPECT_EQ(a, "a");
    EXPECT_EQ(b, 2);
    // Nested joins inside the single thread finish too.
    auto [outer, inner] = join([] { return join([] { return 1; }, [] { return 2; }).first; },
                               [] { return join([] { return 3; }, [] { return 4; }).second; });
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 4);
  });
}

TEST(Pool, JoinRethrowsAfterBothFinished) {
  testing::in_fresh_process([] {
    ::setenv(THREADS_ENV, "2", 1);
    std::atomic<bool> b_done{false};
    EXPECT_THROW((void)join([]() -> int { throw std::runtime_error("a failed"); },
                            [&] {
                              b_done = true;
                              return 0;
                            }),
                 std::runtime_error);
    EXPECT_TRUE(b_done.load());
    EXPECT_THROW((void)join([] { return 0; }, []() -> int { throw std::logic_error("b failed"); }), std::logic_error);
  });
}

}  // namespace
}  // namespace vesk::pool
