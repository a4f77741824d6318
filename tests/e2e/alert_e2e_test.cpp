// The real program under a private X display and session bus: an alert over the management
// window, moved aside, leaves the window's own picture where it was, not the alert's, and stays
// up until it is answered.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/profiles_store.h"
#include "support/program.h"
#include "support/temp_home.h"
#include "support/x_display.h"
#include "ui/manage_window.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// The alert's background in the light appearance (the desktop here has no settings portal).
constexpr std::uint32_t ALERT_BACKGROUND = 0xF6F6F8;

struct Sample {
  int x;
  int y;
  std::uint32_t colour;
};

// The window's colours on a grid of points (window coordinates), every `step` pixels.
std::vector<Sample> grid_of(unsigned long window, const testing::ScreenRect& rect, int step) {
  std::vector<Sample> out;
  for (int y = step / 2; y < rect.height; y += step) {
    for (int x = step / 2; x < rect.width; x += step) {
      if (auto c = testing::colour_at(window, x, y)) out.push_back({x, y, *c});
    }
  }
  return out;
}

class AlertEndToEnd : public testing::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    // An active profile that Claude Code's settings (there are none) do not describe: the tray's
    // test answers with an alert.
    ASSERT_TRUE(save_config(testing::one_key_profile()));
  }
};

TEST_F(AlertEndToEnd, AnAlertMovedOffTheWindowLeavesTheWindowsOwnPicture) {
  start_program();
  ASSERT_TRUE(host_);
  host_->click(menu_id("配置..."));
  ASSERT_TRUE(wait_for_log("完整字体加载完成")) << log_text();
  unsigned long window = 0;
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto windows = testing::windows_titled(ui::MANAGE_WINDOW_TITLE);
        window = windows.size() == 1 ? windows[0] : 0;
        return window != 0;
      },
      20s));
  const auto rect = testing::screen_rect(window);
  ASSERT_TRUE(rect);
  // The window's picture once it has settled: the same twice in a row.
  std::vector<Sample> before;
  ASSERT_TRUE(testing::eventually(
      [&] {
        auto now = grid_of(window, *rect, 24);
        const bool same = !now.empty() && now.size() == before.size() &&
                          std::equal(now.begin(), now.end(), before.begin(),
                                     [](const Sample& a, const Sample& b) { return a.colour == b.colour; });
        before = std::move(now);
        if (!same) std::this_thread::sleep_for(300ms);
        return same;
      },
      20s));

  const std::int32_t test = menu_id("测试");
  ASSERT_NE(test, -1);
  host_->click(test);
  unsigned long alert = 0;
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto alerts = testing::windows_titled("vesk");
        alert = alerts.size() == 1 ? alerts[0] : 0;
        return alert != 0 && testing::colour_at(alert, 3, 3) == ALERT_BACKGROUND;
      },
      20s))
      << "no painted alert on the screen\n"
      << log_text();
  const auto alert_rect = testing::screen_rect(alert);
  ASSERT_TRUE(alert_rect);
  std::vector<Sample> covered;
  for (const Sample& s : before) {
    if (alert_rect->contains(rect->x + s.x, rect->y + s.y)) covered.push_back(s);
  }
  ASSERT_GT(covered.size(), 20u) << "the alert lies over the window";
  screenshot("alert_over_window.png");

  // Dragged aside, off the window: what it covered shows the window again.
  ASSERT_TRUE(testing::move_window(alert, rect->x + rect->width + 8, rect->y + rect->height + 8));
  std::vector<Sample> wrong;
  const bool restored = testing::eventually(
      [&] {
        wrong.clear();
        for (const Sample& s : covered) {
          if (testing::colour_at(window, s.x, s.y) != s.colour) wrong.push_back(s);
        }
        return wrong.empty();
      },
      10s);
  screenshot("alert_moved_off_window.png");
  EXPECT_TRUE(restored) << wrong.size() << " of " << covered.size() << " points differ, the first at ("
                        << wrong.front().x << ", " << wrong.front().y << ")";
  // Still modal: up, and not answered.
  EXPECT_EQ(testing::windows_titled("vesk").size(), 1u);
  EXPECT_EQ(log_count("弹框已显示: 无活动配置"), 0u);
}

}  // namespace
}  // namespace vesk
