// The clocks of the management window: the monotonic one for lifetimes, fades and notices, the
// wall clock for generated banner ids. Tests replace both.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vesk::ui {

struct WindowClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };

  // Nanoseconds since the Unix epoch, strictly above every number handed out before, so that two
  // banners made within one tick of the clock still have different ids.
  std::int64_t next_generated_number();

 private:
  std::int64_t last_generated_ = 0;
};

}  // namespace vesk::ui
