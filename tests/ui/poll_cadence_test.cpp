// How often the outside-change checks run, on a clock the test moves.
#include <chrono>

#include <gtest/gtest.h>

#include "ui/poll_cadence.h"

namespace vesk::ui {
namespace {

using namespace std::chrono_literals;

TEST(PollCadence, ChecksAtOnceThenAtMostOncePerIntervalUnlessMadeDue) {
  auto now = PollCadence::Clock::time_point(1h);
  PollCadence cadence(500ms, [&] { return now; });
  EXPECT_EQ(cadence.next_due(), now) << "the first check is due at once";
  EXPECT_TRUE(cadence.take());
  EXPECT_FALSE(cadence.take()) << "a second turn right after does not check";
  EXPECT_EQ(cadence.next_due(), now + 500ms);

  now += 499ms;
  EXPECT_FALSE(cadence.take());
  now += 1ms;
  EXPECT_TRUE(cadence.take());
  EXPECT_EQ(cadence.next_due(), now + 500ms) << "the interval starts again at the check";

  // The program's own write: the next turn checks, then the interval holds again.
  now += 100ms;
  cadence.make_due();
  EXPECT_EQ(cadence.next_due(), now);
  EXPECT_TRUE(cadence.take());
  EXPECT_FALSE(cadence.take());
  now += 499ms;
  EXPECT_FALSE(cadence.take());
}

}  // namespace
}  // namespace vesk::ui
