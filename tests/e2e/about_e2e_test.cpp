// The real program under a private X display and session bus: "关于vesk" in the tray opens the
// About panel, drawn by the program's own event loop; a second click brings it forward.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/profiles_store.h"
#include "support/program.h"
#include "support/temp_home.h"
#include "support/x_display.h"
#include "ui/about_panel.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

class AboutEndToEnd : public testing::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(save_config(testing::one_key_profile()));
  }
};

// The panel's background in the light appearance (the desktop here has no settings portal).
constexpr std::uint32_t PANEL_BACKGROUND = 0xF6F6F8;

TEST_F(AboutEndToEnd, TheTraysAboutItemOpensThePanel) {
  start_program();
  ASSERT_TRUE(host_);
  std::int32_t about = -1;
  for (const auto& r : menu()) {
    if (r.label == "关于vesk") about = r.id;
  }
  ASSERT_NE(about, -1);

  host_->click(about);
  ASSERT_TRUE(wait_for_log("INFO tarn::platform::macos: 关于面板已创建并显示")) << log_text();
  EXPECT_EQ(log_count("关于面板已创建并显示"), 1u);
  EXPECT_EQ(log_count("DEBUG tarn::platform::macos: 应用程序菜单已设置"), 1u);
  // The panel is on the screen once its frames have painted it; then the picture of the display.
  EXPECT_TRUE(testing::eventually(
      [] {
        const auto panels = testing::windows_titled(ABOUT_PANEL_TITLE);
        return panels.size() == 1 && testing::colour_at(panels[0], 3, 3) == PANEL_BACKGROUND;
      },
      20s))
      << "no painted About panel on the screen";
  screenshot("tray_about_panel.png");

  // The second click finds the panel: it brings that one forward and builds no other.
  host_->click(about);
  ASSERT_TRUE(wait_for_log("激活已存在的关于面板")) << log_text();
  EXPECT_EQ(log_count("关于面板已创建并显示"), 1u) << "one panel only";
  EXPECT_EQ(log_text().find("ERROR"), std::string::npos) << log_text();
}

}  // namespace
}  // namespace vesk
