// The edit form in the real window under a private X server: a clipboard round trip through
// SDL's X11 clipboard (Ctrl+C on the selected profile, then Ctrl+V opens a filled form), and
// screenshots of the form for each provider and method, for a person to look at (written under
// the build directory's screenshots/ folder).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manage_window_fixture.h"
#include "platform/clipboard.h"
#include "platform/event_loop.h"
#include "support/desktop.h"
#include "support/temp_home.h"
#include "support/window_shots.h"
#include "ui/manage/edit_form.h"
#include "ui/manage/form.h"
#include "ui/manage_window.h"

namespace vesk::testing {
namespace {

using namespace ui;

LoadedConfig sample_config() {
  LoadedConfig c;
  Profile glm;
  glm.id = "glm";
  glm.name = "智谱 GLM 编码套餐";
  glm.auth_channel = AuthChannel::Glm;
  glm.credential = "0123456789abcdef.ghijklmnop";
  c.profiles.push_back(glm);
  Profile relay;
  relay.id = "relay";
  relay.name = "中转站";
  relay.auth_channel = AuthChannel::Custom;
  relay.base_url = "https://relay.example.com/api";
  relay.credential = "sk-relay-0123456789abcdefghij!";
  c.profiles.push_back(relay);
  c.active = "glm";
  return c;
}

// A key pressed and released in the window.
void press(ManageWindow& w, SDL_Keycode key, SDL_Scancode scancode, std::uint16_t mod) {
  for (const bool pressed : {true, false}) push_key(w.id(), key, pressed, mod, scancode);
}

class FormWindowTest : public ManageWindowTest {
 protected:
  // Runs the window; `step` is called after every frame once the full fonts are in, with the
  // number of frames since then, until it answers true (or 60 s pass).
  void run_window(const LoadedConfig& config, std::function<bool(ManageWindow&, std::uint64_t)> step) {
    ManageWindowTest::run_window(config, false, offline_options(), once_fonts_are_in(std::move(step)));
  }
};

TEST_F(FormWindowTest, CopyThenPasteRoundTripsThroughTheSystemClipboard) {
  std::optional<std::string> copied;
  bool copy_banner = false;
  EditForm pasted;
  std::string notice;
  run_window(sample_config(), [&](ManageWindow& w, std::uint64_t frame) {
    ManageApp& app = w.app();
    if (frame == 1) {
      app.selected_id = "relay";
      press(w, SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL);
    }
    if (frame == 4) {
      copied = platform::read_clipboard();
      for (const Banner& b : app.banners) copy_banner = copy_banner || b.message == "已复制到剪贴板";
      EXPECT_FALSE(app.sheet_open);
      press(w, SDLK_v, SDL_SCANCODE_V, KMOD_LCTRL);
    }
    if (frame == 7) {
      pasted = app.form;
      notice = app.form_notice.text;
      EXPECT_TRUE(app.sheet_open);
      return true;
    }
    return false;
  });
  ASSERT_FALSE(timed_out_);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied,
            "export ANTHROPIC_BASE_URL=\"https://relay.example.com/api\"\n"
            "export ANTHROPIC_AUTH_TOKEN='sk-relay-0123456789abcdefghij!'");
  EXPECT_TRUE(copy_banner);
  // The pasted lines name the variables, so the values come back exactly, "!" and all.
  EXPECT_EQ(pasted.provider, PROVIDER_OTHER);
  EXPECT_EQ(pasted.name, "其他");
  EXPECT_EQ(pasted.base_url, "https://relay.example.com/api");
  EXPECT_EQ(pasted.credential, "sk-relay-0123456789abcdefghij!");
  EXPECT_EQ(notice, "从剪贴板导入");
}

TEST_F(FormWindowTest, ScreenshotsOfTheFormForEachProvider) {
  struct Stage {
    const char* file;
    bool dark;
    std::function<void(ManageApp&)> set;
  };
  auto fresh = [](ManageApp& app) {
    close_edit_sheet(app);
    open_new_profile_form(app);
    app.models_expanded = false;
  };
  const std::vector<Stage> stages{
      {"form_new_empty.png", false, [&](ManageApp& app) { fresh(app); }},
      {"form_glm.png", false,
       [&](ManageApp& app) {
         fresh(app);
         choose_provider(app.form, PROVIDER_GLM);
         app.form.credential = "0123456789abcdef.ghijklmnop";
       }},
      {"form_minimax.png", false,
       [&](ManageApp& app) {
         fresh(app);
         choose_provider(app.form, PROVIDER_MINIMAX);
         app.form.minimax_region = REGION_INTERNATIONAL;
         app.models_expanded = true;
       }},
      {"form_anthropic_subscription.png", false,
       [&](ManageApp& app) {
         fresh(app);
         choose_provider(app.form, PROVIDER_ANTHROPIC);
       }},
      {"form_anthropic_oauth.png", false,
       [&](ManageApp& app) {
         fresh(app);
         choose_provider(app.form, PROVIDER_ANTHROPIC);
         app.form.auth_method = AUTH_OAUTH_TOKEN;
       }},
      {"form_anthropic_oauth_all_open_with_errors.png", false,
       [&](ManageApp& app) {
         fresh(app);
         choose_provider(app.form, PROVIDER_ANTHROPIC);
         app.form.auth_method = AUTH_OAUTH_TOKEN;
         app.form.name.clear();
         app.models_expanded = true;
         EXPECT_FALSE(validate_and_save_form(app));
         app.form_notice = FormNotice{"请检查表单填写", app.clock.now(), true, false};
       }},
      {"form_anthropic_api_key.png", false,
       [&](ManageApp& app) {
         fresh(app);
         choose_provider(app.form, PROVIDER_ANTHROPIC);
         app.form.auth_method = AUTH_API_KEY;
         app.form.credential = "sk-ant-api03-0123456789abcdefghij";
         app.models_expanded = true;
       }},
      {"form_other_with_errors.png", false,
       [&](ManageApp& app) {
         fresh(app);
         choose_provider(app.form, PROVIDER_OTHER);
         app.form.base_url = "ftp://relay.example.com";
         app.form.credential = "sk-0123456789abcdefghijklmn";
         EXPECT_FALSE(validate_and_save_form(app));
         app.form_notice = FormNotice{"请检查表单填写", app.clock.now(), true, false};
       }},
      {"form_anthropic_api_key_dark.png", true,
       [&](ManageApp& app) {
         fresh(app);
         choose_provider(app.form, PROVIDER_ANTHROPIC);
         app.form.auth_method = AUTH_API_KEY;
         app.form.credential = "sk-ant-api03-0123456789abcdefghij";
         app.models_expanded = true;
       }},
      {"form_other_with_errors_dark.png", true,
       [&](ManageApp& app) {
         fresh(app);
         choose_provider(app.form, PROVIDER_OTHER);
         EXPECT_FALSE(validate_and_save_form(app));
         app.form_notice = FormNotice{"请检查表单填写", app.clock.now(), true, false};
       }},
      {"form_edit_masked_with_notice.png", false,
       [&](ManageApp& app) {
         close_edit_sheet(app);
         open_edit_profile_form(app, "relay");
         app.form_notice = FormNotice{"从剪贴板导入", app.clock.now(), true, true};
       }},
  };
  std::size_t next = 0;
  std::uint64_t staged_at = 0;
  std::vector<std::string> taken;
  run_window(sample_config(), [&](ManageWindow& w, std::uint64_t frame) {
    if (next >= stages.size()) return true;
    if (staged_at == 0) {
      const bool dark = stages[next].dark;
      w.app().services.is_dark_mode = [dark] { return dark; };
      stages[next].set(w.app());
      staged_at = frame + 1;
      return false;
    }
    // A few frames for the layout to settle (the sheet sizes itself to its content).
    if (frame < staged_at + 4) return false;
    if (screenshot(w.os_window(), screenshot_path(stages[next].file))) taken.push_back(stages[next].file);
    ++next;
    staged_at = 0;
    return next >= stages.size();
  });
  ASSERT_FALSE(timed_out_);
  EXPECT_EQ(taken.size(), stages.size());
}

}  // namespace
}  // namespace vesk::testing
