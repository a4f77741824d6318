// Operations the shell dispatches to that the About panel, the application menu and the update
// dialogs provide. Until those exist, each logs that it is not available and does nothing.
#pragma once

#include <atomic>

namespace vesk {

// Set while an update check runs; the check clears it when it ends.
extern std::atomic<bool> CHECK_IN_PROGRESS;

void show_about_panel();
void install_app_menu();
// The body of the update-check thread; clears CHECK_IN_PROGRESS when it ends.
void check_update_flow();

}  // namespace vesk
