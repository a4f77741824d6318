// The delete and welcome dialogs, drawn above the content, the sheet and the banners.
#pragma once

#include <string_view>

#include <imgui.h>

#include "core/claude.h"

namespace vesk::ui {

struct ManageApp;

// The delete confirmation: its keys (Escape, Tab, Enter, Space), then, unless they closed it,
// the backdrop and the card. Runs while delete_dialog_open.
void show_delete_dialog(ManageApp& app);
// Deletes the profile in pending_delete_id and saves; a failed save is logged and leaves the
// profile removed from the window's copy only.
void delete_pending_profile(ManageApp& app);
// Closes the delete confirmation and forgets the profile it was for.
void close_delete_dialog(ManageApp& app);

// The first-run greeting: a spinner until the detection answers, then the start button or the
// offer to import what it found. Settings no profile can hold are not offered: the dialog drops
// them (with an INFO line that says why) and shows the start button. Runs while welcome_open.
void show_welcome_dialog(ManageApp& app);
// The first line of the welcome dialog's detected box, by channel.
[[nodiscard]] std::string_view detected_box_line(AuthChannel channel);

// The delete button's fill while focused: the colour in linear RGBA, alpha included, times
// `factor`, converted back with clamping.
[[nodiscard]] ImU32 brighten_linear(ImU32 color, float factor);

}  // namespace vesk::ui
