// The application menu: the "vesk" menu (About, Preferences, Check for updates, Services, Hide,
// Hide Others, Show All, Quit) installed once as the application object's main menu, the target
// object of its three own items, and the key equivalents. This desktop shows no menu bar for it:
// its key equivalents act while one of the program's windows has the keyboard focus, through
// Application::perform_key_equivalent, which those windows call for every key press. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/menu.h"

namespace vesk {

// The target of "关于 vesk", "偏好设置..." and "检查更新...". The items hold it weakly;
// APP_MENU_HANDLER keeps it alive.
class AppMenuHandlervesk {
 public:
  // Opens the About panel (no channel involved).
  void about_clicked(platform::MenuItem& sender);
  // Send OpenPreferences and CheckUpdate through app_menu_sender(); nothing when it is empty,
  // a failed send is ignored.
  void preferences_clicked(platform::MenuItem& sender);
  void check_update_clicked(platform::MenuItem& sender);
};

// The slot that keeps the installed menu's target alive (main thread).
[[nodiscard]] std::shared_ptr<AppMenuHandlervesk>& app_menu_handler();

// The action of an item without a target: it goes to the application object.
using ResponderAction = void (*)();

// A new item with the title and key equivalent; with a target, the member function is its action.
[[nodiscard]] std::shared_ptr<platform::MenuItem> make_menu_item(
    std::string title, std::string key_equivalent, void (AppMenuHandlervesk::*action)(platform::MenuItem&),
    const std::shared_ptr<AppMenuHandlervesk>& target);
// A new item whose action goes to the application object.
[[nodiscard]] std::shared_ptr<platform::MenuItem> make_menu_item(std::string title, std::string key_equivalent,
                                                                 ResponderAction action);

// Builds the main menu and makes it the application's, with an empty services menu; replaces
// the handler in app_menu_handler(). A debug line once it is installed.
void install_app_menu();

// The application object's answers to the untargeted items. On this desktop a program cannot
// hide other programs, so hide_other_applications does nothing; hiding minimises every window of
// the program (the one with the keyboard focus, the management window, the About panel),
// showing all restores the management window and the panel.
namespace app_responder {
void hide();
void hide_other_applications();
void unhide_all_applications();
[[noreturn]] void terminate();
}  // namespace app_responder

}  // namespace vesk
