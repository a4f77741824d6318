// The status item and its menu: one item per profile (a check mark on the one Claude Code's
// settings describe), then "配置...", "测试", "关于vesk" and "退出". Clicks become TrayCommand
// messages for the event-loop handler; the menu never touches the application state itself.
//
// A rebuild puts the same items back in the menu rather than making new ones: an item keeps its
// id (its name on the bus) for the run, the fixed ones from the start, a profile's for as long as
// the run knows that profile id, so that a click on a layout the tray host read before a rebuild
// is a click on that very item. A profile item stands for its profile by id (its represented
// key), not by where it stands in the list.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/profile.h"
#include "platform/menu.h"
#include "platform/status_item.h"

namespace vesk {

namespace tray_tag {
inline constexpr int OPEN_CONFIG = 1001;
inline constexpr int TEST_ACTIVE = 1002;
inline constexpr int ABOUT = 1003;
inline constexpr int QUIT = 1004;
inline constexpr int FIRST_PROFILE = 2000;
}  // namespace tray_tag

namespace tray_command {
struct OpenConfig {
  bool operator==(const OpenConfig&) const = default;
};
struct TestActive {
  bool operator==(const TestActive&) const = default;
};
struct Quit {
  bool operator==(const Quit&) const = default;
};
struct SwitchProfile {
  std::string id;
  bool operator==(const SwitchProfile&) const = default;
};
}  // namespace tray_command

using TrayCommand =
    std::variant<tray_command::OpenConfig, tray_command::TestActive, tray_command::Quit, tray_command::SwitchProfile>;

// The target of every item of the tray menu; items hold it weakly, the tray owns it.
class TrayHandlervesk {
 public:
  // menuItemClicked: routes the sender's tag to a command (or opens the About panel).
  void menu_item_clicked(platform::MenuItem& sender);
};

// The menu's fixed items but "测试" (NativeTray::test_item), made once for the run.
struct TrayFixedItems {
  std::shared_ptr<platform::MenuItem> after_profiles;
  std::shared_ptr<platform::MenuItem> open_config;
  std::shared_ptr<platform::MenuItem> before_about;
  std::shared_ptr<platform::MenuItem> about;
  std::shared_ptr<platform::MenuItem> quit;
};

struct NativeTray {
  Receiver<TrayCommand> command_rx;
  std::optional<std::string> detected_active_id;
  fs::MTime settings_mtime;
  fs::MTime profiles_mtime;
  std::unique_ptr<platform::StatusItem> status_item;
  std::shared_ptr<platform::Menu> menu;
  std::shared_ptr<TrayHandlervesk> handler;
  std::size_t profile_count = 0;
  std::shared_ptr<platform::MenuItem> test_item;
  TrayFixedItems fixed;
  // The item of every profile id listed during the run, also of one no longer in the list.
  std::map<std::string, std::shared_ptr<platform::MenuItem>> profile_items;
};

// Main thread only ("必须在主线程创建托盘" elsewhere); a missing session bus is an error too. The
// menu is built before the item goes on the bus: the first layout a host reads is the whole menu.
[[nodiscard]] Result<NativeTray> create_tray(const LoadedConfig& config, platform::StatusItemOptions options = {});
// Rebuilds the menu in place from the profiles and the active id; cannot fail.
void rebuild_tray_menu(NativeTray& tray, const LoadedConfig& config);
[[nodiscard]] std::shared_ptr<platform::MenuItem> make_tray_menu_item(const std::shared_ptr<TrayHandlervesk>& target,
                                                                      std::string title, int tag);

// The ids the profile items of the menu stand for, in menu order.
[[nodiscard]] std::vector<std::string> tray_profile_ids(const NativeTray& tray);

}  // namespace vesk
