// The window's content in the real window under a private X server (software OpenGL): three
// profiles in the light and the dark theme, a name of wide letters, the list's footer at two
// pixels per point, the delete dialog and the welcome dialog, each captured under the build
// directory's screenshots/ folder for a person to look at.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/claude.h"
#include "manage_window_fixture.h"
#include "platform/event_loop.h"
#include "support/desktop.h"
#include "support/temp_home.h"
#include "support/window_shots.h"
#include "support/x_display.h"
#include "ui/manage/selection.h"
#include "ui/manage_window.h"

namespace vesk::testing {
namespace {

using namespace ui;

// Three profiles: an API key that passed its test and is in effect, a GLM plan and a MiniMax
// profile with a model of its own.
LoadedConfig three_profiles() {
  LoadedConfig c;
  Profile a = make_profile("p1", "工作用 Claude", AuthChannel::AnthropicKey, "sk-ant-api03-0123456789abcdef");
  a.test_status = TestStatus::Pass;
  a.config_hash = compute_config_hash(a);
  Profile b = make_profile("p2", "智谱 GLM 编码套餐", AuthChannel::Glm, "glm.0123456789abcdef");
  Profile m = make_profile("p3", "MiniMax 国际站", AuthChannel::Minimax, "eyJhbGciOiJIUzI1NiJ9.minimax");
  m.base_url = "https://api.minimax.io/anthropic";
  m.default_model = "MiniMax-M2.1";
  c.profiles = {a, b, m};
  c.active = "p1";
  return c;
}

// Off the network, in the appearance `dark` says.
ManageWindowOptions offline(bool dark) {
  ManageWindowOptions o = offline_options();
  o.services.is_dark_mode = [dark] { return dark; };
  return o;
}

class ContentWindowTest : public ManageWindowTest {
 protected:
  // Claude Code's settings written from the first profile, so that it shows as in effect.
  void settings_from_first_profile() { ASSERT_TRUE(write_claude_settings(three_profiles().profiles[0])); }
};

TEST_F(ContentWindowTest, ThreeProfilesLight) {
  settings_from_first_profile();
  EXPECT_TRUE(picture(three_profiles(), false, offline(false), "content_three_profiles_light.png", [](ManageApp&) {}));
  ASSERT_TRUE(window_);
  EXPECT_EQ(window_->app().active_id_cache, "p1");
}

TEST_F(ContentWindowTest, ThreeProfilesDark) {
  settings_from_first_profile();
  EXPECT_TRUE(picture(three_profiles(), false, offline(true), "content_three_profiles_dark.png",
                      [](ManageApp& app) { app.selected_id = "p3"; }));
  ASSERT_TRUE(window_);
  EXPECT_TRUE(window_->app().dark);
}

// A name that fits its 20 columns but not its row: cut with "..." inside the row, and, selected,
// inside the detail view's value column.
TEST_F(ContentWindowTest, ANameOfTwentyWideLetters) {
  settings_from_first_profile();
  LoadedConfig c = three_profiles();
  c.profiles[1].name = std::string(20, 'W');
  EXPECT_TRUE(picture(c, false, offline(false), "content_twenty_wide_letters.png",
                      [](ManageApp& app) { app.selected_id = "p2"; }));
  ASSERT_TRUE(window_);
  EXPECT_EQ(window_->app().config.profiles[1].name, std::string(20, 'W'));
}

// The footer's divider, a one-point line, at two pixels per point.
TEST_F(ContentWindowTest, TheFooterAt192Dpi) {
  const XResources desktop("Xft.antialias:\t1\nXft.dpi:\t192\n");
  settings_from_first_profile();
  EXPECT_TRUE(picture(three_profiles(), false, offline(false), "content_footer_192dpi.png",
                      [](ManageApp& app) { app.selected_id = "p2"; }));
  ASSERT_TRUE(window_);
}

TEST_F(ContentWindowTest, DeleteDialog) {
  settings_from_first_profile();
  EXPECT_TRUE(picture(three_profiles(), false, offline(false), "content_delete_dialog.png", [](ManageApp& app) {
    app.selected_id = "p2";
    request_delete_selected(app);
  }));
  ASSERT_TRUE(window_);
  EXPECT_TRUE(window_->app().delete_dialog_open);
}

TEST_F(ContentWindowTest, DeleteDialogDarkWithTheDeleteButtonFocused) {
  settings_from_first_profile();
  EXPECT_TRUE(picture(three_profiles(), false, offline(true), "content_delete_dialog_dark.png", [](ManageApp& app) {
    app.selected_id = "p3";
    request_delete_selected(app);
    app.delete_focus = 1;
  }));
  ASSERT_TRUE(window_);
  EXPECT_TRUE(window_->app().delete_dialog_open);
}

TEST_F(ContentWindowTest, WelcomeDialogOffersTheImport) {
  ManageWindowOptions o = offline(false);
  o.services.detect_current_settings = [] {
    DetectedSettings d;
    d.credential = "eyJhbGciOiJIUzI1NiJ9.minimax";
    d.base_url = "https://api.minimaxi.com/anthropic";
    d.auth_channel = AuthChannel::Minimax;
    return Result<std::optional<DetectedSettings>>{std::optional<DetectedSettings>{d}};
  };
  EXPECT_TRUE(picture(LoadedConfig{}, true, std::move(o), "content_welcome_import.png", [](ManageApp&) {}));
  ASSERT_TRUE(window_);
  EXPECT_TRUE(window_->app().welcome_open);
  EXPECT_TRUE(window_->app().pending_migration);
}

TEST_F(ContentWindowTest, WelcomeDialogWaitingDark) {
  ManageWindowOptions o = offline(true);
  // The detection never answers: the dialog keeps its spinner.
  o.services.spawn = [held = std::make_shared<std::vector<ThreadBody>>()](ThreadBody job) -> Result<void> {
    held->push_back(std::move(job));
    return {};
  };
  EXPECT_TRUE(picture(LoadedConfig{}, true, std::move(o), "content_welcome_waiting_dark.png", [](ManageApp&) {}));
  ASSERT_TRUE(window_);
  EXPECT_TRUE(window_->app().welcome_open);
  EXPECT_FALSE(window_->app().detection_done);
}

}  // namespace
}  // namespace vesk::testing
