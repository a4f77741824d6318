// How often the program looks at files that other programs may change (profiles.toml, Claude
// Code's settings.json): at most once per interval, whatever the number of turns or frames in
// between. The clock can be replaced in tests.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

namespace vesk::ui {

// The outside-change checks run at most twice a second.
inline constexpr std::chrono::milliseconds OUTSIDE_CHANGE_INTERVAL{500};

class PollCadence {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PollCadence(
      Clock::duration interval = OUTSIDE_CHANGE_INTERVAL,
      std::function<Clock::time_point()> now = [] { return Clock::now(); })
      : interval_(interval), now_(std::move(now)) {}

  // True when a check is due: the first time, then once the interval has passed since the last
  // check, or after make_due. A true answer counts as the check.
  bool take() {
    const Clock::time_point now = now_();
    if (checked_ && !forced_ && now - last_ < interval_) return false;
    checked_ = true;
    forced_ = false;
    last_ = now;
    return true;
  }

  // The next take() answers true: the program changed a file itself and must see it at once.
  void make_due() { forced_ = true; }

  // When the next check falls due.
  [[nodiscard]] Clock::time_point next_due() const { return !checked_ || forced_ ? now_() : last_ + interval_; }

 private:
  Clock::duration interval_;
  std::function<Clock::time_point()> now_;
  Clock::time_point last_{};
  bool checked_ = false;
  bool forced_ = false;
};

}  // namespace vesk::ui
