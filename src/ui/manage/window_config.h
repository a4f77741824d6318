// The window's copy of the configuration and profiles.toml: outside changes taken into the copy
// (at the file check between frames and before every change the window makes), what the window
// shows kept on the copy after every reload, and the one path through which the window changes
// the configuration.
#pragma once

#include "core/error.h"
#include "core/put_in_effect.h"
#include "core/stored_config.h"

namespace vesk::ui {

struct ManageApp;

// Takes a change of profiles.toml made elsewhere (the tray, another program) into the window's
// copy, and what the window shows of it along (take_config_reloads). An open edit sheet keeps its
// values. True when the copy changed.
bool take_outside_config_change(ManageApp& app);

// After the copy was loaded again (by the file check, or by a change whose save met another
// version of the file): the selection stays on its profile while that profile exists, else (and
// when it is empty) it goes to the active one, as when the window opens; the profile in effect is
// found again in the new list. Does nothing when the copy was not loaded since the last call.
void take_config_reloads(ManageApp& app);

// Every change the window makes to the configuration: the outside change first, then the edit
// and the save of change_config, then its reloads. Answers whether it saved; a failed save leaves
// the change in the window's copy.
[[nodiscard]] Result<bool> change_window_config(ManageApp& app, const ConfigEdit& edit);

// The same for a change that puts a profile into effect (put_profile_in_effect).
EffectOutcome put_in_effect_from_window(ManageApp& app, const ConfigEdit& edit, const ProfileEffect& effect);

}  // namespace vesk::ui
