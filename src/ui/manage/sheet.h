// The edit sheet's host and one whole frame of the window's GUI: the per-frame update, then,
// while the sheet is open, a dimming backdrop and above it a centred, fixed-width window holding
// the edit form. Escape and a click on the backdrop close the sheet.
#pragma once

#include <imgui.h>

namespace vesk::ui {

struct ManageApp;

// The form's width; around it the card's inner margin, and around the card an outer margin that
// belongs to the sheet (a click there does not reach the backdrop).
inline constexpr float SHEET_WIDTH = 460;
inline constexpr float SHEET_PADDING = 20;
inline constexpr float SHEET_MARGIN = 4;

// One frame of the window's GUI on the current ImGui context: NewFrame, the pass below, the
// layer order, Render. The frame's key presses are emptied afterwards, and its views' asks for
// a later frame (UiContext::redraw_after) begin empty. Returns the frame's draw data
// (ImGui::GetDrawData()).
ImDrawData* run_manage_frame(ManageApp& app);
// The pass body: manage_window_update, then the sheet while it is open.
void manage_frame_pass(ManageApp& app);

// Closes the sheet: hides the form notice, clears the field errors and the form's test status
// (a form test still running keeps its report to itself); the form's values stay.
void close_edit_sheet(ManageApp& app);

}  // namespace vesk::ui
