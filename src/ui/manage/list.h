// The profile list on the left of the window.
#pragma once

namespace vesk::ui {

struct ManageApp;

inline constexpr float PROFILE_LIST_WIDTH = 180;

// Lays out the list column, PROFILE_LIST_WIDTH wide and `height` high. Not built yet: an empty
// column of that size.
void profile_list_panel(ManageApp& app, float height);

}  // namespace vesk::ui
