// The detail view of the selected profile, right of the list.
#pragma once

namespace vesk::ui {

struct ManageApp;

inline constexpr float DETAIL_VIEW_WIDTH = 436;

// Lays out the detail column, DETAIL_VIEW_WIDTH wide and `height` high. Not built yet: an empty
// column of that size.
void detail_view(ManageApp& app, float height);

}  // namespace vesk::ui
