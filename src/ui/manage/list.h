// The profile list on the left of the window: one two-line row per profile with the selection,
// the profile in effect and a passed test marked; a click selects, a double click switches, the
// context menu moves a row; the footer deletes the selected profile (through the delete dialog)
// or adds one (through the edit form).
#pragma once

namespace vesk::ui {

struct ManageApp;

inline constexpr float PROFILE_LIST_WIDTH = 180;
// Row geometry, in points: the frame's margins, the two lines and the gap between rows.
inline constexpr float LIST_ROW_PAD_X = 10;
inline constexpr float LIST_ROW_PAD_Y = 6;
inline constexpr float LIST_NAME_SIZE = 14;
inline constexpr float LIST_CHANNEL_SIZE = 11;
inline constexpr float LIST_LINE_GAP = 0.5f;
inline constexpr float LIST_ROW_HEIGHT = 2 * LIST_ROW_PAD_Y + LIST_NAME_SIZE + LIST_LINE_GAP + LIST_CHANNEL_SIZE;
inline constexpr float LIST_ROW_GAP = 6;
// From one row's top to the next one's.
inline constexpr float LIST_ROW_STRIDE = LIST_ROW_HEIGHT + LIST_ROW_GAP;
// The scroll area's margin around its rows, which keeps the selected row's outline in view.
inline constexpr float LIST_ROWS_MARGIN = 1;
// The status dot at the right end of the name line, and the space the name keeps from it.
inline constexpr float LIST_DOT_SIZE = 6;
inline constexpr float LIST_DOT_GAP = 4;
// Names are cut to this many display columns.
inline constexpr unsigned LIST_NAME_COLUMNS = 20;

// Lays out the list column, PROFILE_LIST_WIDTH wide and `height` high. Only the rows in view
// are laid out, so a long list costs what a short one does. A selection that moved since the
// list last showed it is scrolled into view, just far enough for its row to be whole in view.
void profile_list_panel(ManageApp& app, float height);

}  // namespace vesk::ui
