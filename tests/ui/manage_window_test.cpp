// The real management window under a private X server (software OpenGL): creation, frames,
// the font installation, closing, the window on a screen at 192 dpi, and screenshots in the light
// and the dark appearance and at 192 dpi for a person to look at (written under the build
// directory's screenshots/ folder).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "headless.h"
#include "manage_window_fixture.h"
#include "platform/application.h"
#include "platform/event_loop.h"
#include "platform/gui_window.h"
#include "support/desktop.h"
#include "support/fresh_process.h"
#include "support/temp_home.h"
#include "support/window_shots.h"
#include "support/x_display.h"
#include "ui/appearance.h"
#include "ui/manage/banners.h"
#include "ui/manage/form.h"
#include "ui/manage_window.h"

namespace vesk::testing {
namespace {

using namespace ui;

LoadedConfig sample_config() {
  LoadedConfig c;
  Profile a;
  a.id = "p1";
  a.name = "工作用 Claude";
  a.credential = "sk-ant-api03-0123456789abcdef";
  a.test_status = TestStatus::Fail;
  c.profiles.push_back(a);
  Profile b;
  b.id = "p2";
  b.name = "智谱 GLM 编码套餐";
  b.auth_channel = AuthChannel::Glm;
  b.credential = "glm.0123456789";
  c.profiles.push_back(b);
  c.active = "p1";
  return c;
}

// Off the network, with an update out and a leftover model in Claude Code's settings.
ManageWindowOptions update_and_residue() {
  ManageWindowOptions o = offline_options();
  o.services.check_update = [] { return UpdateOutcome{std::optional<VersionInfo>{VersionInfo{"0.4.0", {}, {}}}}; };
  o.services.detect_residual_models = [] {
    return std::optional<ResidualModels>{ResidualModels{{"ANTHROPIC_DEFAULT_SONNET_MODEL", "glm-4.6"}}};
  };
  return o;
}

void stage_banners(ManageApp& app) {
  push_banner(app, banner_failed_test(app.clock, "p1"));
  Banner saved = banner_saved(app.clock);
  saved.duration = 60;
  push_banner(app, saved);
}

TEST_F(ManageWindowTest, OpensDrawsAndInstallsTheFullFonts) {
  LogCapture log;
  const bool taken = picture(sample_config(), false, update_and_residue(), "manage_window_light.png", stage_banners);
  ASSERT_TRUE(window_) << log.joined();
  EXPECT_TRUE(taken);
  int width = 0, height = 0;
  SDL_GetWindowSize(window_->os_window(), &width, &height);
  EXPECT_EQ(width, 680);
  EXPECT_EQ(height, 540);
  EXPECT_STREQ(SDL_GetWindowTitle(window_->os_window()), "vesk - 配置管理");
  EXPECT_EQ(SDL_GetWindowFlags(window_->os_window()) & SDL_WINDOW_RESIZABLE, 0u);
  EXPECT_EQ(window_->gl_config().samples, 0);
  EXPECT_TRUE(window_->fonts().full_fonts_installed());
  EXPECT_FALSE(window_->app().dark);
  // The background jobs answered: the update and leftover banners came with the staged ones.
  std::vector<std::string> ids;
  for (const auto& b : window_->app().banners) ids.push_back(b.id);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "update_available"), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "config_conflict"), ids.end());
  EXPECT_TRUE(log.contains("DEBUG tarn::ui: 使用快速字体模式"));
  EXPECT_TRUE(log.contains("INFO tarn::ui: 成功加载中文字体: /usr/share/fonts/truetype/wqy/wqy-microhei.ttc"));
  EXPECT_TRUE(log.contains("INFO tarn::ui: 完整字体加载完成"));
  EXPECT_TRUE(log.contains("补全配置 hash: 工作用 Claude"));
  EXPECT_EQ(log.count("ERROR"), 0u) << log.joined();
  window_->destroy_gl();
  window_->destroy_gl();
}

TEST_F(ManageWindowTest, FollowsTheDarkAppearance) {
  ASSERT_TRUE(use_appearance(true));
  EXPECT_TRUE(is_dark_mode());

  const bool taken = picture(sample_config(), false, update_and_residue(), "manage_window_dark.png", stage_banners);
  ASSERT_TRUE(window_);
  EXPECT_TRUE(window_->app().dark);
  EXPECT_TRUE(taken);
}

TEST_F(ManageWindowTest, TheSheetOverTheWindow) {
  const bool taken =
      picture(sample_config(), false, update_and_residue(), "manage_window_sheet.png", [](ManageApp& app) {
        stage_banners(app);
        open_new_profile_form(app);
      });
  ASSERT_TRUE(window_);
  EXPECT_TRUE(taken);
  EXPECT_TRUE(window_->app().sheet_open);
}

TEST_F(ManageWindowTest, ACloseRequestIsAnsweredAndOtherEventsAreNot) {
  run_window(LoadedConfig{}, false, update_and_residue(), [&](ManageWindow& w) {
    if (w.frames() == 3) {
      // A zero-sized resize changes nothing; a close request is handed back to the caller.
      EXPECT_FALSE(manage_window_event(w, *loop_, platform::WindowEvent{platform::Resized{0, 0}, std::nullopt}));
      SDL_Event e{};
      e.type = SDL_WINDOWEVENT;
      e.window.windowID = w.id();
      e.window.event = SDL_WINDOWEVENT_CLOSE;
      SDL_PushEvent(&e);
    }
    return false;
  });
  EXPECT_TRUE(close_requested_);
  EXPECT_FALSE(window_);
  // With its last GL window gone SDL lets go of the GL library (the X11 backend keeps it mapped).
  EXPECT_EQ(SDL_GL_GetProcAddress("glClear"), nullptr);
}

TEST_F(ManageWindowTest, KeyPressesReachTheFramesQueue) {
  std::vector<SDL_Keycode> seen;
  run_window(LoadedConfig{}, false, update_and_residue(), [&](ManageWindow& w) {
    if (w.frames() == 2) {
      platform::KeyboardInput k;
      k.logical_key = platform::LogicalKey::from_sdl(SDLK_DOWN);
      k.scancode = SDL_SCANCODE_DOWN;
      k.pressed = true;
      manage_window_event(w, *loop_, platform::WindowEvent{k, std::nullopt});
      k.pressed = false;
      manage_window_event(w, *loop_, platform::WindowEvent{k, std::nullopt});
      for (const auto& p : w.app().keys.presses()) seen.push_back(p.key);
      return true;
    }
    return false;
  });
  EXPECT_EQ(seen, std::vector<SDL_Keycode>{SDLK_DOWN});
}

TEST_F(ManageWindowTest, OnAScreenAt192DpiTheWindowIsTwiceAsLargeWithSharpTextAndClicksInPoints) {
  const XResources desktop("Xft.antialias:\t1\nXft.dpi:\t192\n");
  int width = 0, height = 0, pixels_wide = 0, pixels_high = 0;
  ImVec2 display, framebuffer_scale;
  bool taken = false;
  std::optional<ImRect> add_button;  // in points
  int at_x = 0, at_y = 0;            // its middle, in pixels
  std::uint64_t pressed_at = 0;
  run_window(sample_config(), false, update_and_residue(), once_fonts_are_in([&](ManageWindow& w, std::uint64_t frame) {
               const platform::ContextGuard current(w.gui_context());
               ImGuiContext& g = *ImGui::GetCurrentContext();
               ImGuiWindow* list = HeadlessGui::child("profile_list");
               const ImGuiID add = list != nullptr ? HeadlessGui::id_in(list, {"+ 新增配置##list_add"}) : 0;
               if (frame == 0) stage_banners(w.app());
               if (frame == 4) {
                 SDL_GetWindowSize(w.os_window(), &width, &height);
                 SDL_GL_GetDrawableSize(w.os_window(), &pixels_wide, &pixels_high);
                 display = g.IO.DisplaySize;
                 framebuffer_scale = g.IO.DisplayFramebufferScale;
                 taken = screenshot(w.os_window(), screenshot_path("manage_window_light_192dpi.png"));
                 // Keyboard navigation tells where the button lies.
                 if (list != nullptr) ImGui::SetFocusID(add, list);
               } else if (frame == 5) {
                 if (g.NavId != add || g.NavWindow != list) return true;
                 add_button = ImGui::WindowRectRelToAbs(list, list->NavRectRel[g.NavLayer]);
                 const ImVec2 centre = add_button->GetCenter();
                 at_x = static_cast<int>(centre.x * 2);
                 at_y = static_cast<int>(centre.y * 2);
                 SDL_WarpMouseInWindow(w.os_window(), at_x, at_y);
               } else if (frame > 5 && pressed_at == 0 && g.HoveredId == add) {
                 push_primary_button(w.id(), true, at_x, at_y);
                 pressed_at = frame;
               } else if (pressed_at != 0 && frame == pressed_at + 1) {
                 push_primary_button(w.id(), false, at_x, at_y);
               }
               return w.app().sheet_open || frame > 60;
             }));
  ASSERT_TRUE(window_);
  EXPECT_EQ(width, 1360);
  EXPECT_EQ(height, 1080);
  EXPECT_EQ(pixels_wide, 1360);
  EXPECT_EQ(pixels_high, 1080);
  // Laid out in points, drawn at two pixels per point.
  EXPECT_EQ(display.x, 680);
  EXPECT_EQ(display.y, 540);
  EXPECT_EQ(framebuffer_scale.x, 2);
  EXPECT_EQ(framebuffer_scale.y, 2);
  EXPECT_TRUE(taken);
  // The text is rasterised at twice its size: a glyph covers two atlas pixels per point.
  const FontBake* bake = window_->fonts().installed();
  ASSERT_NE(bake, nullptr);
  const auto body =
      static_cast<std::size_t>(std::find(FONT_SIZES.begin(), FONT_SIZES.end(), 13.0f) - FONT_SIZES.begin());
  const auto& glyphs = bake->fonts[body].glyphs;
  const auto zhong =
      std::find_if(glyphs.begin(), glyphs.end(), [](const BakedGlyph& g) { return g.codepoint == U'中'; });
  ASSERT_NE(zhong, glyphs.end());
  EXPECT_EQ(static_cast<float>(zhong->h), 2 * (zhong->y1 - zhong->y0));
  EXPECT_GE(zhong->h, 20);
  // The add button, found in points and clicked at twice its place in pixels, opened the sheet.
  ASSERT_TRUE(add_button);
  EXPECT_GT(add_button->Max.y, 270) << "the button lies in the lower half of the window";
  EXPECT_NE(pressed_at, 0u) << "the pointer never hovered the button";
  EXPECT_TRUE(window_->app().sheet_open);
}

// In a fresh process: the display connection is made once per process.
TEST(ManageWindowWithoutDisplay, FailsWithoutAWindowAndSaysWhy) {
  in_fresh_process([] {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    TempHome home;
    auto* loop = test_event_loop();
    ASSERT_NE(loop, nullptr);
    LogCapture log;
    auto window = open_manage_window(*loop, LoadedConfig{}, false, update_and_residue());
    EXPECT_EQ(window, nullptr);
    EXPECT_TRUE(log.contains("ERROR tarn::ui: 创建配置窗口失败: 创建窗口失败: ")) << log.joined();
  });
}

struct ShortcutCase {
  SDL_Keycode key;
  bool command = false;
  bool shift = false;
  bool pressed = true;
  char expected = 0;  // 0: not a clipboard shortcut
};

void PrintTo(const ShortcutCase& c, std::ostream* os) { *os << SDL_GetKeyName(c.key) << " cmd=" << c.command; }

class Shortcut : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(Shortcut, CtrlWithVOrC) {
  const auto& c = GetParam();
  platform::KeyboardInput k;
  k.logical_key = platform::LogicalKey::from_sdl(c.key);
  k.text = k.logical_key.character;
  k.pressed = c.pressed;
  k.modifiers.command = c.command;
  k.modifiers.shift = c.shift;
  EXPECT_EQ(clipboard_shortcut(k), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Shortcut,
                         ::testing::Values(ShortcutCase{.key = SDLK_v, .command = true, .expected = 'v'},
                                           ShortcutCase{.key = SDLK_c, .command = true, .expected = 'c'},
                                           ShortcutCase{.key = SDLK_v, .command = true, .shift = true, .expected = 'v'},
                                           ShortcutCase{.key = SDLK_v},
                                           ShortcutCase{.key = SDLK_v, .command = true, .pressed = false},
                                           ShortcutCase{.key = SDLK_x, .command = true},
                                           ShortcutCase{.key = SDLK_ESCAPE, .command = true}));

TEST(PickGlConfig, MostSamplesWinsAndTheLastOfEqualOnes) {
  using platform::GlConfig;
  using platform::pick_gl_config;
  EXPECT_EQ(pick_gl_config({}).error().message(), "系统无可用的 OpenGL 配置");
  GlConfig a;
  a.samples = 0;
  a.depth_bits = 16;
  GlConfig b;
  b.samples = 4;
  GlConfig c;
  c.samples = 4;
  c.depth_bits = 32;
  GlConfig d;
  d.samples = 2;
  const std::vector<GlConfig> one{a};
  EXPECT_EQ(*pick_gl_config(one), a);
  const std::vector<GlConfig> several{a, b, c, d};
  EXPECT_EQ(*pick_gl_config(several), c);
  const std::vector<GlConfig> equal{a, d, a};
  EXPECT_EQ(*pick_gl_config(equal), d);
}

}  // namespace
}  // namespace vesk::testing
