/*
 * Builds the application menu and routes its clicks. The About item opens the panel directly,
 * while Preferences and Check for updates become AppMenuCommand values. These are sent through the
 * thread-local sender, which the event loop's handler creates when it resumes and drains before
 * each wait. Items without a target call the free functions in app_responder, which minimise or
 * restore the program's own windows or end the application. install_app_menu stores the shared
 * handler in a thread-local slot so it outlives the function's local shared_ptr. A command sent
 * before the sender exists goes nowhere.
 */
#include "ui/app_menu.h"

#include <SDL.h>

#include "core/log.h"
#include "platform/application.h"
#include "platform/display.h"
#include "platform/keys.h"
#include "ui/about_panel.h"
#include "ui/app_menu_command.h"
#include "ui/manage_window.h"

namespace vesk {
namespace {

// Owner of the installed menu's handler. It is thread_local, so only the thread that ran
// install_app_menu sees it filled.
thread_local std::shared_ptr<AppMenuHandlervesk> APP_MENU_HANDLER;

// Does nothing while the slot is empty, that is, before the handler's resumed has made the
// channel. The send's outcome is not looked at.
void send_app_menu_command(AppMenuCommand command) {
  if (auto& sender = app_menu_sender()) sender->send(command);
}

// The program's window that has the keyboard focus, if any (the wake window is no window of
// the user's).
SDL_Window* focused_program_window() {
  // Without video ready there is no SDL window to ask about, so hide then minimises only the
  // management window and the panel.
  if (!platform::video_ready()) return nullptr;
  SDL_Window* w = SDL_GetKeyboardFocus();
  // Keyboard focus on the wake window counts as no focus, so hide never minimises that window.
  if (w == nullptr || SDL_GetWindowID(w) == platform::wake_window_id()) return nullptr;
  return w;
}

}  // namespace

void AppMenuHandlervesk::about_clicked(platform::MenuItem& /*sender*/) { show_about_panel(); }

void AppMenuHandlervesk::preferences_clicked(platform::MenuItem& /*sender*/) {
  send_app_menu_command(AppMenuCommand::OpenPreferences);
}

void AppMenuHandlervesk::check_update_clicked(platform::MenuItem& /*sender*/) {
  send_app_menu_command(AppMenuCommand::CheckUpdate);
}

std::shared_ptr<AppMenuHandlervesk>& app_menu_handler() { return APP_MENU_HANDLER; }

// With a null target the item is created without any action.
std::shared_ptr<platform::MenuItem> make_menu_item(std::string title, std::string key_equivalent,
                                                   void (AppMenuHandlervesk::*action)(platform::MenuItem&),
                                                   const std::shared_ptr<AppMenuHandlervesk>& target) {
  auto item = platform::MenuItem::create(std::move(title), std::move(key_equivalent));
  if (target) item->set_target(target, action);
  return item;
}

std::shared_ptr<platform::MenuItem> make_menu_item(std::string title, std::string key_equivalent,
                                                   ResponderAction action) {
  auto item = platform::MenuItem::create(std::move(title), std::move(key_equivalent));
  // The plain function pointer is captured by value, and the item passed to the action is ignored.
  item->set_action([action](platform::MenuItem&) { action(); });
  return item;
}

// Each call builds a new handler and menu tree and replaces what an earlier call installed, both
// on the application object and in the slot.
void install_app_menu() {
  auto handler = std::make_shared<AppMenuHandlervesk>();
  auto main_menu = platform::Menu::create();
  auto bar_item = platform::MenuItem::create("");
  auto app_menu = platform::Menu::create("vesk");

  using H = AppMenuHandlervesk;
  app_menu->add_item(make_menu_item("关于 vesk", "", &H::about_clicked, handler));
  app_menu->add_item(platform::MenuItem::separator());
  // Sending the command only queues OpenPreferences. The window opens on the event loop's next
  // pass, in handle_app_menu_command.
  app_menu->add_item(make_menu_item("偏好设置...", ",", &H::preferences_clicked, handler));
  app_menu->add_item(make_menu_item("检查更新...", "", &H::check_update_clicked, handler));
  app_menu->add_item(platform::MenuItem::separator());

  auto services_item = platform::MenuItem::create("");
  services_item->set_title("服务");
  auto services_menu = platform::Menu::create();
  services_item->set_submenu(services_menu);
  // The empty submenu is registered with the application object as its services menu before the
  // item is added to the vesk menu.
  platform::Application::shared().set_services_menu(services_menu);
  app_menu->add_item(std::move(services_item));
  app_menu->add_item(platform::MenuItem::separator());

  app_menu->add_item(make_menu_item("隐藏 vesk", "h", &app_responder::hide));
  // This uses the same "h" key as 隐藏 vesk. The option-plus-command mask set below is what tells
  // the two shortcuts apart.
  auto hide_others = make_menu_item("隐藏其他", "h", &app_responder::hide_other_applications);
  hide_others->set_key_equivalent_modifier_mask(platform::modifier_flag::option | platform::modifier_flag::command);
  app_menu->add_item(std::move(hide_others));
  app_menu->add_item(make_menu_item("显示全部", "", &app_responder::unhide_all_applications));
  app_menu->add_item(platform::MenuItem::separator());
  app_menu->add_item(make_menu_item("退出 vesk", "q", &app_responder::terminate));

  bar_item->set_submenu(app_menu);
  main_menu->add_item(std::move(bar_item));
  platform::Application::shared().set_main_menu(main_menu);

  // Stored after set_main_menu. Any handler from an earlier call is released only once the new
  // menu has replaced the old one.
  APP_MENU_HANDLER = std::move(handler);
  log::debug(log::target::platform, "应用程序菜单已设置");
}

namespace app_responder {

void hide() {
  // Minimises the focused window first, then the management window and About panel by name. This
  // covers them even when neither had the focus.
  if (SDL_Window* w = focused_program_window()) SDL_MinimizeWindow(w);
  ui::minimize_manage_window();
  minimize_about_panel();
}

void hide_other_applications() {}

void unhide_all_applications() {
  ui::restore_manage_window();
  restore_about_panel();
}

void terminate() { platform::Application::terminate(); }

}  // namespace app_responder

}  // namespace vesk
