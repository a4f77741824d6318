// The body of the window: the list and the detail view side by side, the banners above them,
// the window's keyboard shortcuts and the banner actions that act on the selected profile.
#pragma once

#include <string>

namespace vesk::ui {

struct ManageApp;

// Inside the central panel: 8 points of space, then the content row with the height left.
void manage_content_layout(ManageApp& app);
// The keyboard (unless the sheet or the delete dialog is up), the list, a separator, the detail
// view, then the banners and the action they hand back.
void manage_content(ManageApp& app, float height);

// What the frame's key presses ask of the content.
struct ContentRequests {
  bool previous = false;
  bool next = false;
  bool move_up = false;
  bool move_down = false;
  bool switch_selected = false;
  bool delete_selected = false;
  bool new_profile = false;
  bool edit_selected = false;
  bool operator==(const ContentRequests&) const = default;
};

// Reads the window's shortcuts from the frame's key presses and takes out of the input those
// made with the plain combination (Tab, Shift+Tab, the arrows with or without Alt, Enter,
// Delete and Backspace without modifiers, Ctrl+N and Ctrl+E); a press with another combination
// still asks but stays for the GUI.
[[nodiscard]] ContentRequests read_content_shortcuts(ManageApp& app);
// Carries the requests out, each once, in the fixed order: selection, reorder, switch, delete,
// new, edit.
void run_content_requests(ManageApp& app, const ContentRequests& requests);
// Both of the above.
void take_content_shortcuts(ManageApp& app);

// Selection moves over the list, wrapping at both ends; with nothing (or a missing profile)
// selected, previous selects the last and next the second (the first when it is alone).
void select_previous(ManageApp& app);
void select_next(ManageApp& app);
// Moves the selected profile one place and saves when the order changed (a failed save is
// logged and the new order kept).
void move_selected(ManageApp& app, bool up);
// Moves the profile one place; saves when the order changed.
void move_profile_and_save(ManageApp& app, const std::string& id, bool up);
// Opens the delete dialog on the selected profile when it may be deleted: it is not the profile
// recorded as active and at least two profiles exist.
void request_delete_selected(ManageApp& app);
[[nodiscard]] bool can_delete_selected(const ManageApp& app);

// Runs an action id handed back by a target-less banner ("use", "test") on the selected profile.
void run_content_banner_action(ManageApp& app, const std::string& action_id);

}  // namespace vesk::ui
