// One frame of the management window's GUI: the steps that need no GUI, the theme, the content,
// the dialogs and, while it is open, the edit sheet. The host calls run_manage_frame once per
// frame on the window's ImGui context; headless tests call the pass or the whole frame.
#pragma once

#include <imgui.h>

namespace vesk::ui {

struct ManageApp;

// One frame of the window's GUI on the current ImGui context: NewFrame, the pass below, the
// layer order, Render. The frame's key presses are emptied afterwards, and its views' asks for
// a later frame (UiContext::redraw_after and expiry_after) begin empty. Returns the frame's draw
// data (ImGui::GetDrawData()).
ImDrawData* run_manage_frame(ManageApp& app);
// The pass body: manage_window_update, then the sheet while it is open.
void manage_frame_pass(ManageApp& app);

// One frame pass of the window: the steps above (the settings file's only when the check
// between frames has seen it change), the theme, the content, then the dialogs.
void manage_window_update(ManageApp& app);

}  // namespace vesk::ui
