// The window's clipboard shortcuts: a new profile from pasted text, the selected profile copied
// as shell export lines.
#pragma once

namespace vesk::ui {

struct ManageApp;

// Each returns whether it handled the key press; an unhandled press goes on to the GUI.
// Not built yet: neither handles anything.
bool import_from_clipboard(ManageApp& app);
bool export_selected_profile(ManageApp& app);

}  // namespace vesk::ui
