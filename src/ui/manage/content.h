// The body of the window: the list and the detail view side by side, the banners above them,
// the window's keyboard shortcuts and the banner actions that act on the selected profile. The
// operations on the selection are in selection.h.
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

// Runs an action id handed back by a target-less banner ("use", "test") on the selected profile.
void run_content_banner_action(ManageApp& app, const std::string& action_id);

}  // namespace vesk::ui
