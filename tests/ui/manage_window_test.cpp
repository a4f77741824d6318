// The real management window under a private X server (software OpenGL): creation, frames,
// the font installation, closing, and screenshots in the light and the dark appearance for a
// person to look at (written under the build directory's screenshots/ folder).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/application.h"
#include "platform/event_loop.h"
#include "platform/fixtures.h"
#include "support/temp_home.h"
#include "support/window_shots.h"
#include "support/window_test.h"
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

// Services that stay off the network; the rest are the program's own.
ManageWindowOptions offline_options() {
  ManageWindowOptions o;
  o.services.check_update = [] { return UpdateOutcome{std::optional<VersionInfo>{VersionInfo{"0.4.0", {}, {}}}}; };
  o.services.detect_residual_models = [] {
    return std::optional<ResidualModels>{ResidualModels{{"ANTHROPIC_DEFAULT_SONNET_MODEL", "glm-4.6"}}};
  };
  return o;
}

class ManageWindowTest : public WindowTest {
 protected:
  // Runs the loop with the window until `done` answers true after a frame (or 30 s pass).
  void run_window(const LoadedConfig& config, ManageWindowOptions options,
                  const std::function<bool(ManageWindow&)>& after_frame) {
    ScriptedHandler h;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    h.on_resumed = [&](platform::EventLoop& loop) {
      window_ = open_manage_window(loop, config, false, std::move(options));
      if (!window_) loop.exit();
    };
    h.on_window_event = [&](platform::EventLoop& loop, platform::WindowId id, const platform::WindowEvent& e) {
      if (!window_ || id != window_->id()) return;
      if (manage_window_event(*window_, loop, e)) {
        close_requested_ = true;
        window_.reset();
        loop.exit();
        return;
      }
      if (std::holds_alternative<platform::RedrawRequested>(e.kind) && after_frame(*window_)) loop.exit();
    };
    h.on_about_to_wait = [&](platform::EventLoop& loop) {
      // These tests change the window's state between frames and count frames: they keep the
      // frames coming themselves.
      if (window_) loop.request_redraw(window_->id());
      if (std::chrono::steady_clock::now() > deadline) loop.exit();
    };
    loop_->run(h);
  }

  std::unique_ptr<ManageWindow> window_;
  bool close_requested_ = false;
};

// Pushes the banners a person should see once the fonts are in, then takes the picture.
bool picture_when_ready(ManageWindow& w, std::uint64_t& ready_frame, const std::filesystem::path& file,
                        bool& taken, const std::function<void(ManageApp&)>& stage) {
  if (!w.fonts().full_fonts_installed()) return false;
  if (ready_frame == 0) {
    ready_frame = w.frames();
    stage(w.app());
    return false;
  }
  if (w.frames() < ready_frame + 4) return false;
  taken = screenshot(w.os_window(), file);
  return true;
}

void stage_banners(ManageApp& app) {
  push_banner(app, banner_failed_test(app.clock, "p1"));
  Banner saved = banner_saved(app.clock);
  saved.duration = 60;
  push_banner(app, saved);
}

TEST_F(ManageWindowTest, OpensDrawsAndInstallsTheFullFonts) {
  LogCapture log;
  bool taken = false;
  std::uint64_t ready = 0;
  run_window(sample_config(), offline_options(), [&](ManageWindow& w) {
    return picture_when_ready(w, ready, screenshot_path("manage_window_light.png"), taken, stage_banners);
  });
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
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.ok());
  FakePortal portal(1);
  auto [tx, rx] = channel<bool>();
  platform::Application::shared().set_appearance_listener([tx = std::move(tx)] { tx.send(true); });
  platform::Application::shared().watch_appearance();
  ASSERT_TRUE(rx.recv_timeout(std::chrono::seconds(10)));
  EXPECT_TRUE(is_dark_mode());

  bool taken = false;
  std::uint64_t ready = 0;
  run_window(sample_config(), offline_options(), [&](ManageWindow& w) {
    return picture_when_ready(w, ready, screenshot_path("manage_window_dark.png"), taken, stage_banners);
  });
  ASSERT_TRUE(window_);
  EXPECT_TRUE(window_->app().dark);
  EXPECT_TRUE(taken);
}

TEST_F(ManageWindowTest, TheSheetOverTheWindow) {
  bool taken = false;
  std::uint64_t ready = 0;
  run_window(sample_config(), offline_options(), [&](ManageWindow& w) {
    return picture_when_ready(w, ready, screenshot_path("manage_window_sheet.png"), taken, [](ManageApp& app) {
      stage_banners(app);
      open_new_profile_form(app);
    });
  });
  ASSERT_TRUE(window_);
  EXPECT_TRUE(taken);
  EXPECT_TRUE(window_->app().sheet_open);
}

TEST_F(ManageWindowTest, ACloseRequestIsAnsweredAndOtherEventsAreNot) {
  run_window(LoadedConfig{}, offline_options(), [&](ManageWindow& w) {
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
  run_window(LoadedConfig{}, offline_options(), [&](ManageWindow& w) {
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

TEST(ManageWindowWithoutDisplay, FailsWithoutAWindowAndSaysWhy) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  TempHome home;
  auto loop = platform::EventLoop::create();
  ASSERT_TRUE(loop);
  LogCapture log;
  auto window = open_manage_window(**loop, LoadedConfig{}, false, offline_options());
  EXPECT_EQ(window, nullptr);
  EXPECT_TRUE(log.contains("ERROR tarn::ui: 创建配置窗口失败: 创建窗口失败: ")) << log.joined();
}

struct ShortcutCase {
  SDL_Keycode key;
  bool command;
  bool shift;
  bool pressed;
  char expected;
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
                         ::testing::Values(ShortcutCase{SDLK_v, true, false, true, 'v'},
                                           ShortcutCase{SDLK_c, true, false, true, 'c'},
                                           ShortcutCase{SDLK_v, true, true, true, 'v'},
                                           ShortcutCase{SDLK_v, false, false, true, 0},
                                           ShortcutCase{SDLK_v, true, false, false, 0},
                                           ShortcutCase{SDLK_x, true, false, true, 0},
                                           ShortcutCase{SDLK_ESCAPE, true, false, true, 0}));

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
