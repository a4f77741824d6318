// Switching to a profile from the window.
#pragma once

#include <string_view>

namespace vesk::ui {

struct ManageApp;

// Makes the profile the one Claude Code uses. Not built yet: does nothing.
void switch_profile(ManageApp& app, std::string_view id);

}  // namespace vesk::ui
