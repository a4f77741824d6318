// The window's copy of the configuration and profiles.toml: outside changes taken into the copy
// (at the file check between frames and before every change the window makes), and the one path
// through which the window changes the configuration.
#pragma once

#include "core/error.h"
#include "core/stored_config.h"

namespace vesk::ui {

struct ManageApp;

// Takes a change of profiles.toml made elsewhere (the tray, another program) into the window's
// copy, and what the window shows of it along: the selection stays on its profile while that
// profile exists (else it goes to the active one), a delete dialog whose profile is gone closes,
// and the profile in effect is found again in the new list. An open edit sheet keeps its values.
// True when the copy changed.
bool take_outside_config_change(ManageApp& app);

// Every change the window makes to the configuration: the outside change first, then the edit
// and the save of change_config. Answers whether it saved; a failed save leaves the change in
// the window's copy.
[[nodiscard]] Result<bool> change_window_config(ManageApp& app, const ConfigEdit& edit);

}  // namespace vesk::ui
