/*
 * Makes banner numbers from the wall clock, kept strictly increasing.
 */
#include "ui/manage/window_clock.h"

namespace vesk::ui {

std::int64_t WindowClock::next_generated_number() {
  const auto since_epoch = wall().time_since_epoch();
  std::int64_t n = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A reading equal to or below the last number, such as 100 after 100, gives 101.
  if (n <= last_generated_) n = last_generated_ + 1;
  last_generated_ = n;
  return n;
}

}  // namespace vesk::ui
