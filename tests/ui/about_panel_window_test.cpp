// The About panel and the update questions as real windows under a private X server: the
// panel's window, a second request, closing and reopening, the panel on a screen at 192 dpi, the
// application menu's key equivalents in the panel and in the management window, Hide over every
// window of the program, and screenshots for a person to look at (written under the build
// directory's screenshots/ folder).
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/autostart.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/event_loop.h"
#include "support/desktop.h"
#include "support/iconify_watch.h"
#include "support/temp_home.h"
#include "support/window_shots.h"
#include "support/window_test.h"
#include "support/x_display.h"
#include "ui/about_panel.h"
#include "ui/app_menu.h"
#include "ui/app_menu_command.h"
#include "ui/manage_window.h"
#include "ui/update_flow.h"

namespace vesk {
namespace {

using testing::screenshot;
using testing::screenshot_path;

constexpr const char* BUNDLE = "/opt/apps/vesk.app";

AboutServices services_for_bundle() {
  AboutServices s = default_about_services();
  s.app_bundle_path = [] { return Result<std::string>(BUNDLE); };
  s.is_autostart_enabled = [] { return is_autostart_enabled_for(BUNDLE); };
  s.open_url = [](std::string_view) {};
  return s;
}

// A key pressed in a window.
void push_key(platform::WindowId id, SDL_Keycode key, std::uint16_t mod) { testing::push_key(id, key, true, mod); }

void push_close(platform::WindowId id) { testing::push_window_event(id, SDL_WINDOWEVENT_CLOSE); }

class AboutPanelWindowTest : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (HasFatalFailure()) return;
    auto [tx, rx] = channel<AppMenuCommand>();
    app_menu_sender() = std::move(tx);
    commands_ = std::move(rx);
    install_app_menu();
  }
  void TearDown() override {
    if (about_panel_slot()) about_handlers_slot()->delegate->window_will_close();
    app_menu_sender().reset();
    platform::set_alert_presenter(nullptr);
  }

  // Runs the loop, the panel's events routed as the shell routes them, until `step` (called at
  // the end of every turn with the number of frames the panel has drawn) answers true.
  void run(const std::function<bool(platform::EventLoop&, int frames)>& step) {
    testing::ScriptedHandler h;
    int frames = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    h.on_window_event = [&](platform::EventLoop& loop, platform::WindowId id, const platform::WindowEvent& e) {
      const bool redraw = std::holds_alternative<platform::RedrawRequested>(e.kind);
      if (about_panel_window_event(loop, id, e) && redraw) ++frames;
    };
    h.on_about_to_wait = [&](platform::EventLoop& loop) {
      about_panel_before_wait(loop);  // as the shell ends its turns
      if (step(loop, frames) || std::chrono::steady_clock::now() > deadline) loop.exit();
      loop.wake_at(deadline);
    };
    loop_->run(h);
  }

  // Opens the panel and takes its picture once a few frames are on screen.
  void open_and_picture(const std::string& file, bool& taken) {
    show_about_panel(services_for_bundle());
    ASSERT_TRUE(about_panel_slot());
    run([&](platform::EventLoop& loop, int frames) {
      if (frames < 4) {
        loop.request_redraw(about_panel_window_id());
        return false;
      }
      taken = screenshot(about_panel_window_id(), screenshot_path(file));
      return true;
    });
  }

  std::vector<AppMenuCommand> received() {
    std::vector<AppMenuCommand> out;
    while (auto c = commands_.try_recv()) out.push_back(*c);
    return out;
  }

  Receiver<AppMenuCommand> commands_;
};

TEST_F(AboutPanelWindowTest, OpensActivatesClosesAndOpensAnew) {
  testing::LogCapture log("debug");
  bool taken = false;
  open_and_picture("about_panel_light.png", taken);
  EXPECT_TRUE(taken);
  EXPECT_TRUE(log.contains("INFO tarn::platform::macos: 关于面板已创建并显示"));
  const platform::WindowId first = about_panel_window_id();
  SDL_Window* w = SDL_GetWindowFromID(first);
  ASSERT_NE(w, nullptr);
  int width = 0, height = 0;
  SDL_GetWindowSize(w, &width, &height);
  EXPECT_EQ(width, 280);
  EXPECT_EQ(height, 330);
  EXPECT_EQ(SDL_GetWindowFlags(w) & SDL_WINDOW_RESIZABLE, 0u);
  EXPECT_STREQ(SDL_GetWindowTitle(w), "关于 vesk") << "the window manager names the window";
  EXPECT_EQ(about_panel_content()->autostart.state, 0);

  // A second request brings the open panel forward and builds nothing.
  show_about_panel(services_for_bundle());
  EXPECT_EQ(about_panel_window_id(), first);
  EXPECT_TRUE(log.contains("DEBUG tarn::platform::macos: 激活已存在的关于面板"));
  EXPECT_EQ(log.count("关于面板已创建并显示"), 1u);

  // Closing the window empties both slots.
  push_close(first);
  run([&](platform::EventLoop&, int) { return !about_panel_slot(); });
  EXPECT_FALSE(about_panel_slot());
  EXPECT_FALSE(about_handlers_slot());
  EXPECT_TRUE(log.contains("DEBUG tarn::platform::macos: 关于面板已关闭,清空全局引用"));
  EXPECT_EQ(SDL_GetWindowFromID(first), nullptr);

  // The next one is built anew and reads the login item again.
  ASSERT_TRUE(enable_autostart(BUNDLE));
  show_about_panel(services_for_bundle());
  ASSERT_TRUE(about_panel_slot());
  EXPECT_NE(about_panel_window_id(), first);
  EXPECT_EQ(about_panel_content()->autostart.state, 1);
  EXPECT_EQ(log.count("ERROR"), 0u) << log.joined();
}

TEST_F(AboutPanelWindowTest, OnAScreenAt192DpiThePanelIsTwiceAsLarge) {
  const testing::XResources desktop("Xft.dpi:\t192\n");
  bool taken = false;
  open_and_picture("about_panel_light_192dpi.png", taken);
  EXPECT_TRUE(taken);
  SDL_Window* w = SDL_GetWindowFromID(about_panel_window_id());
  ASSERT_NE(w, nullptr);
  int width = 0, height = 0;
  SDL_GetWindowSize(w, &width, &height);
  EXPECT_EQ(width, 560);
  EXPECT_EQ(height, 660);
}

TEST_F(AboutPanelWindowTest, FollowsTheDarkAppearance) {
  ASSERT_TRUE(testing::use_appearance(true));
  ASSERT_TRUE(enable_autostart(BUNDLE));
  bool taken = false;
  open_and_picture("about_panel_dark.png", taken);
  EXPECT_TRUE(taken);
}

// The panel's background in each appearance.
constexpr std::uint32_t LIGHT_PANEL = 0xF6F6F8;
constexpr std::uint32_t DARK_PANEL = 0x28282A;

TEST_F(AboutPanelWindowTest, FollowsAChangeOfTheAppearanceWithoutInput) {
  show_about_panel(services_for_bundle());
  ASSERT_TRUE(about_panel_slot());
  const unsigned long panel = testing::x_window_of(SDL_GetWindowFromID(about_panel_window_id()));
  ASSERT_NE(panel, 0u);
  // Drawn, then left alone: no input reaches it from here on.
  auto shows = [&](std::uint32_t colour) {
    bool seen = false;
    run([&](platform::EventLoop& loop, int frames) {
      if (loop.redraw_pending() || frames == 0) return false;
      seen = testing::eventually([&] { return testing::colour_at(panel, 3, 3) == colour; },
                                 std::chrono::milliseconds(500));
      return seen;
    });
    return seen;
  };
  ASSERT_TRUE(shows(LIGHT_PANEL));
  for (const bool dark : {true, false}) {
    ASSERT_TRUE(testing::use_appearance(dark));
    EXPECT_TRUE(shows(dark ? DARK_PANEL : LIGHT_PANEL)) << (dark ? "dark" : "light again");
  }
}

// Two clicks on the check box that arrive together: each goes into a frame of its own, and the
// panel draws until the second has gone in, with no more input.
TEST_F(AboutPanelWindowTest, TwoQuickClicksOnTheCheckBoxBothCount) {
  testing::LogCapture log;
  show_about_panel(services_for_bundle());
  ASSERT_TRUE(about_panel_slot());
  const PanelRect box = top_down(ABOUT_CHECKBOX_FRAME);
  const ImVec2 middle(box.x + box.w / 2, box.y + box.h / 2);
  bool pushed = false;
  run([&](platform::EventLoop& loop, int frames) {
    if (!pushed) {
      if (frames < 2 || loop.redraw_pending()) return false;
      for (const bool down : {true, false, true, false})
        testing::push_primary_button(about_panel_window_id(), down, static_cast<int>(middle.x),
                                     static_cast<int>(middle.y));
      pushed = true;
      return false;
    }
    return log.count("开机自启已禁用") == 1 && !loop.redraw_pending();
  });
  EXPECT_EQ(log.count("开机自启已启用"), 1u) << log.joined();
  EXPECT_EQ(log.count("开机自启已禁用"), 1u) << log.joined();
  EXPECT_EQ(about_panel_content()->autostart.state, 0);
  EXPECT_FALSE(is_autostart_enabled_for(BUNDLE));
}

TEST_F(AboutPanelWindowTest, KeyEquivalentsActInThePanel) {
  show_about_panel(services_for_bundle());
  ASSERT_TRUE(about_panel_slot());
  push_key(about_panel_window_id(), SDLK_COMMA, 0);
  push_key(about_panel_window_id(), SDLK_COMMA, KMOD_LCTRL);
  run([&](platform::EventLoop&, int frames) { return frames >= 2 && !SDL_HasEvent(SDL_KEYDOWN); });
  EXPECT_EQ(received(), std::vector<AppMenuCommand>{AppMenuCommand::OpenPreferences});
}

TEST_F(AboutPanelWindowTest, KeyEquivalentsActInTheManagementWindow) {
  ui::ManageWindowOptions options;
  options.services.check_update = [] { return ui::UpdateOutcome{std::optional<VersionInfo>{}}; };
  options.services.detect_residual_models = [] { return std::optional<ResidualModels>{}; };
  auto window = ui::open_manage_window(*loop_, LoadedConfig{}, false, std::move(options));
  ASSERT_TRUE(window);
  platform::KeyboardInput k;
  k.logical_key = platform::LogicalKey::from_sdl(SDLK_COMMA);
  k.text = ",";
  k.pressed = true;
  k.modifiers.command = true;
  EXPECT_FALSE(ui::manage_window_event(*window, *loop_, platform::WindowEvent{k, std::nullopt}));
  EXPECT_TRUE(window->app().keys.presses().empty()) << "a key equivalent stays out of the window's own input";
  k.modifiers.command = false;
  EXPECT_FALSE(ui::manage_window_event(*window, *loop_, platform::WindowEvent{k, std::nullopt}));
  EXPECT_EQ(window->app().keys.presses().size(), 1u);
  EXPECT_EQ(received(), std::vector<AppMenuCommand>{AppMenuCommand::OpenPreferences});
  window->destroy_gl();
}

TEST_F(AboutPanelWindowTest, CtrlHHidesEveryWindowOfTheProgram) {
  testing::IconifyWatch watch;
  ASSERT_TRUE(watch.ok());
  ui::ManageWindowOptions options;
  options.services.check_update = [] { return ui::UpdateOutcome{std::optional<VersionInfo>{}}; };
  options.services.detect_residual_models = [] { return std::optional<ResidualModels>{}; };
  auto window = ui::open_manage_window(*loop_, LoadedConfig{}, false, std::move(options));
  ASSERT_TRUE(window);
  show_about_panel(services_for_bundle());
  ASSERT_TRUE(about_panel_slot());
  const std::set<unsigned long> both{testing::x_window_of(window->os_window()),
                                     testing::x_window_of(SDL_GetWindowFromID(about_panel_window_id()))};
  ASSERT_EQ(both.size(), 2u);
  ASSERT_EQ(both.count(0), 0u);
  // Pressed in the panel: the management window goes too.
  push_key(about_panel_window_id(), SDLK_h, KMOD_LCTRL);
  run([&](platform::EventLoop&, int frames) { return frames >= 1 && !SDL_HasEvent(SDL_KEYDOWN); });
  EXPECT_EQ(watch.wait_for(both), both);
  window->destroy_gl();
}

// The update questions as a person sees them.
TEST_F(AboutPanelWindowTest, UpdateQuestionsOnScreen) {
  struct Shot {
    const char* file;
    std::function<bool()> ask;
  };
  const std::vector<Shot> shots{
      {"update_download_question.png", [] { return ask_download_confirmation("0.3.16", "0.4.0"); }},
      {"update_install_question.png", [] { return ask_install_confirmation(); }},
  };
  for (const auto& shot : shots) {
    bool taken = false;
    platform::set_alert_presenter(
        platform::make_window_alert_presenter({[&](platform::WindowId id, int frame) -> std::optional<int> {
          if (frame < 3) return std::nullopt;
          taken = screenshot(id, screenshot_path(shot.file));
          return platform::ALERT_FIRST_BUTTON_RETURN + 1;
        }}));
    EXPECT_FALSE(shot.ask()) << "the second button is a no";
    EXPECT_TRUE(taken) << shot.file;
  }
}

}  // namespace
}  // namespace vesk
