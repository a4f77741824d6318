// The application menu's model against its table, its actions, and its key equivalents as the
// program's windows hand them over (Command is Ctrl, Option is Alt).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/application.h"
#include "platform/keys.h"
#include "support/temp_home.h"
#include "ui/app_menu.h"
#include "ui/app_menu_command.h"

namespace vesk {
namespace {

namespace flag = platform::modifier_flag;

struct Row {
  std::string title;  // "---" for a separator
  std::string key;
  std::uint32_t mask;
  bool targeted;  // the handler instance; false: the application object
};

const std::vector<Row> TABLE{
    {"关于 vesk", "", flag::command, true},
    {"---", "", 0, false},
    {"偏好设置...", ",", flag::command, true},
    {"检查更新...", "", flag::command, true},
    {"---", "", 0, false},
    {"服务", "", flag::command, false},
    {"---", "", 0, false},
    {"隐藏 vesk", "h", flag::command, false},
    {"隐藏其他", "h", flag::option | flag::command, false},
    {"显示全部", "", flag::command, false},
    {"---", "", 0, false},
    {"退出 vesk", "q", flag::command, false},
};

std::shared_ptr<platform::Menu> installed_app_menu() {
  const auto& main_menu = platform::Application::shared().main_menu();
  if (!main_menu || main_menu->number_of_items() != 1) return nullptr;
  return main_menu->items()[0]->submenu();
}

platform::KeyboardInput press(SDL_Keycode key, std::uint16_t sdl_mod = 0) {
  platform::KeyboardInput k;
  k.logical_key = platform::LogicalKey::from_sdl(key);
  k.text = k.logical_key.character;
  k.pressed = true;
  k.modifiers = platform::Modifiers::from_sdl(sdl_mod);
  return k;
}

class AppMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [tx, rx] = channel<AppMenuCommand>();
    app_menu_sender() = std::move(tx);
    rx_ = std::move(rx);
  }
  void TearDown() override { app_menu_sender().reset(); }

  std::vector<AppMenuCommand> received() {
    std::vector<AppMenuCommand> out;
    while (auto c = rx_.try_recv()) out.push_back(*c);
    return out;
  }

  Receiver<AppMenuCommand> rx_;
};

TEST_F(AppMenuTest, TheMenuFollowsItsTable) {
  testing::LogCapture log("debug");
  install_app_menu();
  EXPECT_TRUE(log.contains("DEBUG tarn::platform::macos: 应用程序菜单已设置"));
  auto menu = installed_app_menu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->title(), "vesk");
  ASSERT_EQ(menu->number_of_items(), TABLE.size());
  for (std::size_t i = 0; i < TABLE.size(); ++i) {
    const auto& item = menu->items()[i];
    const Row& row = TABLE[i];
    SCOPED_TRACE(row.title);
    if (row.title == "---") {
      EXPECT_TRUE(item->is_separator());
      continue;
    }
    EXPECT_EQ(item->title(), row.title);
    EXPECT_EQ(item->key_equivalent(), row.key);
    EXPECT_EQ(item->key_equivalent_modifier_mask(), row.mask);
    EXPECT_TRUE(item->enabled());
    const bool services = row.title == "服务";
    EXPECT_EQ(item->has_action(), !services);
    EXPECT_EQ(static_cast<bool>(item->submenu()), services);
  }
  // The services item carries the application's services menu, empty on this desktop.
  const auto& services = menu->items()[5];
  EXPECT_EQ(services->submenu(), platform::Application::shared().services_menu());
  EXPECT_EQ(services->submenu()->number_of_items(), 0u);
}

TEST_F(AppMenuTest, TheHandlerIsKeptAliveAndReplacedByANewInstallation) {
  install_app_menu();
  auto first_menu = installed_app_menu();
  std::weak_ptr<AppMenuHandlervesk> first = app_menu_handler();
  ASSERT_FALSE(first.expired());
  EXPECT_TRUE(first_menu->items()[0]->target_alive());

  install_app_menu();
  EXPECT_TRUE(first.expired()) << "the slot let go of the earlier instance";
  EXPECT_FALSE(first_menu->items()[0]->target_alive());
  EXPECT_TRUE(installed_app_menu()->items()[0]->target_alive());
  EXPECT_NE(installed_app_menu(), first_menu);
}

TEST_F(AppMenuTest, PreferencesAndCheckForUpdatesSendTheirCommands) {
  install_app_menu();
  auto menu = installed_app_menu();
  EXPECT_TRUE(menu->items()[2]->perform_action());
  EXPECT_TRUE(menu->items()[3]->perform_action());
  EXPECT_TRUE(menu->items()[3]->perform_action());
  EXPECT_EQ(received(), (std::vector<AppMenuCommand>{AppMenuCommand::OpenPreferences, AppMenuCommand::CheckUpdate,
                                                     AppMenuCommand::CheckUpdate}));
  EXPECT_EQ(static_cast<int>(AppMenuCommand::OpenPreferences), 0);
  EXPECT_EQ(static_cast<int>(AppMenuCommand::CheckUpdate), 1);
}

TEST_F(AppMenuTest, WithoutASenderOrReceiverNothingIsSentAndNothingFails) {
  install_app_menu();
  auto menu = installed_app_menu();
  rx_ = Receiver<AppMenuCommand>();  // the receiving end is gone
  EXPECT_TRUE(menu->items()[2]->perform_action());
  app_menu_sender().reset();
  EXPECT_TRUE(menu->items()[3]->perform_action());
}

TEST_F(AppMenuTest, AboutOpensThePanelWithoutTheChannel) {
  install_app_menu();
  app_menu_sender().reset();
  testing::LogCapture log("debug");
  // A video driver without OpenGL: the panel cannot open, which shows that About tried.
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  EXPECT_TRUE(installed_app_menu()->items()[0]->perform_action());
  EXPECT_TRUE(log.contains("ERROR tarn::platform::macos: 无法显示关于面板")) << log.joined();
  EXPECT_TRUE(received().empty());
}

struct KeyCase {
  const char* name;
  SDL_Keycode key;
  std::uint16_t mods;
  const char* item;  // nullptr: no item
};

TEST_F(AppMenuTest, KeyEquivalents) {
  install_app_menu();
  const std::vector<KeyCase> cases{
      {"Ctrl+,", SDLK_COMMA, KMOD_LCTRL, "偏好设置..."},
      {"right Ctrl+,", SDLK_COMMA, KMOD_RCTRL, "偏好设置..."},
      {"Ctrl+Q", SDLK_q, KMOD_LCTRL, "退出 vesk"},
      {"Ctrl+Q with Caps Lock", SDLK_q, KMOD_LCTRL | KMOD_CAPS, "退出 vesk"},
      {"Ctrl+H", SDLK_h, KMOD_LCTRL, "隐藏 vesk"},
      {"Ctrl+Alt+H", SDLK_h, KMOD_LCTRL | KMOD_LALT, "隐藏其他"},
      {"a bare ,", SDLK_COMMA, 0, nullptr},
      {"a bare q", SDLK_q, 0, nullptr},
      {"Alt+Q", SDLK_q, KMOD_LALT, nullptr},
      {"Super+Q", SDLK_q, KMOD_LGUI, nullptr},
      {"Ctrl+Shift+,", SDLK_COMMA, KMOD_LCTRL | KMOD_LSHIFT, nullptr},
      {"Ctrl+Alt+Q", SDLK_q, KMOD_LCTRL | KMOD_LALT, nullptr},
      {"Ctrl+Shift+H", SDLK_h, KMOD_LCTRL | KMOD_LSHIFT, nullptr},
      {"Ctrl+V", SDLK_v, KMOD_LCTRL, nullptr},
      {"Ctrl+Return", SDLK_RETURN, KMOD_LCTRL, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = platform::Application::shared().menu_item_for_key(press(c.key, c.mods));
    if (c.item == nullptr) {
      EXPECT_FALSE(item) << item->title();
    } else {
      ASSERT_TRUE(item);
      EXPECT_EQ(item->title(), c.item);
    }
  }
  // A release or a repeat is no key equivalent.
  auto release = press(SDLK_COMMA, KMOD_LCTRL);
  release.pressed = false;
  EXPECT_FALSE(platform::Application::shared().menu_item_for_key(release));
  auto repeat = press(SDLK_COMMA, KMOD_LCTRL);
  repeat.repeat = true;
  EXPECT_FALSE(platform::Application::shared().menu_item_for_key(repeat));
}

TEST_F(AppMenuTest, CtrlCommaOpensPreferencesAndABareCommaDoesNothing) {
  install_app_menu();
  EXPECT_FALSE(platform::Application::shared().perform_key_equivalent(press(SDLK_COMMA)));
  EXPECT_TRUE(received().empty());
  EXPECT_TRUE(platform::Application::shared().perform_key_equivalent(press(SDLK_COMMA, KMOD_LCTRL)));
  EXPECT_EQ(received(), std::vector<AppMenuCommand>{AppMenuCommand::OpenPreferences});
  // Hide with no window of the program on screen has nothing to do.
  EXPECT_TRUE(platform::Application::shared().perform_key_equivalent(press(SDLK_h, KMOD_LCTRL)));
  EXPECT_TRUE(platform::Application::shared().perform_key_equivalent(press(SDLK_h, KMOD_LCTRL | KMOD_LALT)));
  EXPECT_TRUE(received().empty());
}

TEST_F(AppMenuTest, NoKeyEquivalentBeforeTheMenuIsInstalled) {
  EXPECT_FALSE(platform::Application::shared().main_menu());
  EXPECT_FALSE(platform::Application::shared().perform_key_equivalent(press(SDLK_q, KMOD_LCTRL)));
}

TEST(AppMenuQuit, CtrlQEndsTheProgramWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_app_menu();
        platform::Application::shared().perform_key_equivalent(press(SDLK_q, KMOD_LCTRL));
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vesk
