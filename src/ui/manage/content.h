// The body of the window: the list and the detail view side by side, the banners above them,
// and the window's keyboard shortcuts.
#pragma once

#include <string>

namespace vesk::ui {

struct ManageApp;

// Inside the central panel: 8 points of space, then the content row with the height left.
void manage_content_layout(ManageApp& app);
// The list, a separator, the detail view, then the banners and the action they hand back.
void manage_content(ManageApp& app, float height);

// The window's keyboard shortcuts, taken out of the frame's keys while neither the sheet nor a
// dialog is open. Not built yet: takes nothing.
void take_content_shortcuts(ManageApp& app);
// Runs an action id handed back by a target-less banner ("use", "test"). Not built yet: does
// nothing.
void run_content_banner_action(ManageApp& app, const std::string& action_id);

}  // namespace vesk::ui
