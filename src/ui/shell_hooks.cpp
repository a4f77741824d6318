/*
 * Each hook only writes a debug line saying its feature is not available; the update check also
 * clears CHECK_IN_PROGRESS.
 */
#include "ui/shell_hooks.h"

#include "core/log.h"

namespace vesk {

std::atomic<bool> CHECK_IN_PROGRESS{false};

void show_about_panel() { log::debug(log::target::platform, "关于面板尚不可用"); }

void install_app_menu() { log::debug(log::target::platform, "应用菜单尚不可用"); }

void check_update_flow() {
  log::debug(log::target::platform, "更新检查流程尚不可用");
  CHECK_IN_PROGRESS.store(false);
}

}  // namespace vesk
