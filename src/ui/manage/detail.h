// The detail view of the selected profile, right of the list: its basic information, its default
// model (chips that change it at once), its credential or login instructions by channel, and the
// buttons that test, use and edit it.
#pragma once

#include <optional>
#include <string>

#include "core/profile.h"

namespace vesk::ui {

struct ManageApp;

inline constexpr float DETAIL_VIEW_WIDTH = 436;

// Lays out the detail column, DETAIL_VIEW_WIDTH wide and `height` high, from a copy of the
// selected profile taken as the frame begins.
void detail_view(ManageApp& app, float height);

// A default-model chip clicked: the selected profile gets the model (none: "默认"), the
// configuration is saved and, for the profile recorded as active, Claude Code's settings are
// rewritten. Failures are logged; the new value stays in the window's copy.
void set_selected_default_model(ManageApp& app, std::optional<std::string> model);

// The detail view's test button: marks the profile as being tested and starts its test,
// replacing a test already running.
void start_detail_test(ManageApp& app, const Profile& profile);

}  // namespace vesk::ui
