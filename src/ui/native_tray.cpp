/*
 * Builds the tray's menu and turns its clicks into TrayCommand values sent over a channel whose
 * receiving end the NativeTray holds. create_tray runs on the main thread, installs the sending
 * end in a thread-local slot, makes the handler, the fixed items and the test item, fills the menu
 * and only then creates the status item. Each rebuild empties the menu and adds back items kept in
 * NativeTray, making a profile item only the first time its id appears.
 */
#include "ui/native_tray.h"

#include "core/claude.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/main_queue.h"
#include "platform/main_thread.h"
#include "ui/about_panel.h"

namespace vesk {
namespace {

// Empty until create_tray fills it, and thread-local, so a click handled on any thread other than
// the one that created the tray sends nothing.
thread_local std::optional<Sender<TrayCommand>> TRAY_COMMAND_SENDER;

constexpr std::size_t MENU_TITLE_COLUMNS = 24;

void send_tray_command(TrayCommand command) {
  if (TRAY_COMMAND_SENDER) TRAY_COMMAND_SENDER->send(std::move(command));
}

}  // namespace

// Fixed tags map straight to commands, except About, which opens its panel here and sends no
// command. Any other tag is checked as a profile item: tag 2003 with represented id "work" sends
// SwitchProfile{"work"}, while a tag below FIRST_PROFILE, such as 1500, sends nothing.
void TrayHandlervesk::menu_item_clicked(platform::MenuItem& sender) {
  const int tag = sender.tag();
  switch (tag) {
    case tray_tag::OPEN_CONFIG: send_tray_command(tray_command::OpenConfig{}); return;
    case tray_tag::TEST_ACTIVE: send_tray_command(tray_command::TestActive{}); return;
    case tray_tag::QUIT: send_tray_command(tray_command::Quit{}); return;
    case tray_tag::ABOUT: show_about_panel(); return;
    default: break;
  }
  // A profile item names its profile by id; an item that stands for none sends nothing.
  if (tag < tray_tag::FIRST_PROFILE || sender.represented().empty()) return;
  send_tray_command(tray_command::SwitchProfile{sender.represented()});
}

std::shared_ptr<platform::MenuItem> make_tray_menu_item(const std::shared_ptr<TrayHandlervesk>& target,
                                                        std::string title, int tag) {
  auto item = platform::MenuItem::create(std::move(title), "");
  item->set_tag(tag);
  item->set_target(target, &TrayHandlervesk::menu_item_clicked);
  return item;
}

std::vector<std::string> tray_profile_ids(const NativeTray& tray) {
  std::vector<std::string> ids;
  for (const auto& item : tray.menu->items()) {
    if (item->tag() >= tray_tag::FIRST_PROFILE) ids.push_back(item->represented());
  }
  return ids;
}

Result<NativeTray> create_tray(const LoadedConfig& config, platform::StatusItemOptions options) {
  if (!platform::is_main_thread()) return fail("必须在主线程创建托盘");
  auto [sender, receiver] = channel<TrayCommand>();
  // Replaces the sender of any earlier tray, so later clicks reach only the newest receiver.
  TRAY_COMMAND_SENDER = std::move(sender);

  NativeTray tray;
  tray.handler = std::make_shared<TrayHandlervesk>();
  tray.menu = platform::Menu::create();
  tray.fixed = TrayFixedItems{
      .after_profiles = platform::MenuItem::separator(),
      .open_config = make_tray_menu_item(tray.handler, "配置...", tray_tag::OPEN_CONFIG),
      .before_about = platform::MenuItem::separator(),
      .about = make_tray_menu_item(tray.handler, "关于vesk", tray_tag::ABOUT),
      .quit = make_tray_menu_item(tray.handler, "退出", tray_tag::QUIT),
  };
  tray.test_item = make_tray_menu_item(tray.handler, "测试", tray_tag::TEST_ACTIVE);
  rebuild_tray_menu(tray, config);
  VESK_TRY(tray.status_item, platform::StatusItem::create(tray.menu, std::move(options)));
  tray.command_rx = std::move(receiver);
  return tray;
}

void rebuild_tray_menu(NativeTray& tray, const LoadedConfig& config) {
  tray.menu->remove_all_items();
  tray.detected_active_id = detect_active_profile_id(config.profiles);
  tray.settings_mtime = settings_json_mtime();
  tray.profiles_mtime = profiles_toml_mtime();
  tray.profile_count = config.profiles.size();

  for (std::size_t i = 0; i < config.profiles.size(); ++i) {
    const Profile& p = config.profiles[i];
    // operator[] adds an empty slot for a new id; the item made there keeps that id as its
    // represented key for the rest of the run, and an id dropped from the list keeps its item in
    // the map.
    auto& item = tray.profile_items[p.id];
    if (!item) {
      item = make_tray_menu_item(tray.handler, {}, tray_tag::FIRST_PROFILE);
      item->set_represented(p.id);
    }
    item->set_title(truncate_display_width(p.name, MENU_TITLE_COLUMNS));
    // The tag follows the current position, so the third profile gets 2002 even if it stood
    // elsewhere before.
    item->set_tag(tray_tag::FIRST_PROFILE + static_cast<int>(i));
    // Every profile item shows the check-mark slot; the matched one is on.
    item->set_state(tray.detected_active_id && *tray.detected_active_id == p.id);
    tray.menu->add_item(item);
  }

  const TrayFixedItems& fixed = tray.fixed;
  tray.menu->add_item(fixed.after_profiles);
  tray.menu->add_item(fixed.open_config);
  // Titled "测试" at every rebuild, also while a tray test runs; its end gives it back as well.
  tray.test_item->set_title("测试");
  const Profile* active = active_profile(config);
  // Enabled only when a profile is in effect and that profile supports the test.
  tray.test_item->set_enabled(active != nullptr && profile_supports_test(*active));
  tray.menu->add_item(tray.test_item);
  tray.menu->add_item(fixed.before_about);
  tray.menu->add_item(fixed.about);
  tray.menu->add_item(fixed.quit);

  log::info(log::target::native_tray, "托盘菜单已更新，共 {} 个配置档案", config.profiles.size());
}

}  // namespace vesk
