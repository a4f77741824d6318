// The edit sheet's host: while the sheet is open, a dimming backdrop and above it a centred,
// fixed-width window holding the edit form, as high as the form up to the screen's height (the
// form's rows then scroll). Escape and a click on the backdrop close the sheet.
#pragma once

namespace vesk::ui {

struct ManageApp;

// The form's width; around it the card's inner margin, and around the card an outer margin that
// belongs to the sheet (a click there does not reach the backdrop).
inline constexpr float SHEET_WIDTH = 460;
inline constexpr float SHEET_PADDING = 20;
inline constexpr float SHEET_MARGIN = 4;

// The sheet of one frame: Escape (which closes it), the backdrop, the card and the form in it.
void edit_sheet(ManageApp& app);

}  // namespace vesk::ui
