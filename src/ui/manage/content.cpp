/*
 * Lays out the manage window's body and turns the frame's key presses into actions on the profile
 * list. manage_content first reads shortcuts, unless the sheet or the delete dialog is open. It
 * then draws the list, a separator and the detail view, then the banners, and runs any action a
 * banner returns on the selected profile. Shortcuts take two steps: read_content_shortcuts maps
 * each press through read_press to a ContentRequests flag and rebuilds app.keys without the
 * presses it takes, then run_content_requests acts on the flags in a fixed order.
 */
#include "ui/manage/content.h"

#include <vector>

#include "core/log.h"
#include "ui/manage/banner_strip.h"
#include "ui/manage/banners.h"
#include "ui/manage/detail.h"
#include "ui/manage/form.h"
#include "ui/manage/frames.h"
#include "ui/manage/key_queue.h"
#include "ui/manage/list.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/selection.h"
#include "ui/manage/switching.h"
#include "ui/manage/theme.h"

namespace vesk::ui {
namespace {

namespace T = log::target;

// Compares with a default-constructed Modifiers, so it holds only when every modifier is off.
bool no_modifiers(const platform::Modifiers& m) { return m == platform::Modifiers{}; }

// Holds when exactly the given shift, command and option flags are set and control is off; only(m,
// true, false, false) is true for Shift alone but false for Shift+Option.
bool only(const platform::Modifiers& m, bool shift, bool command, bool option) {
  return m == platform::Modifiers{.shift = shift, .command = command, .option = option, .control = false};
}

// Which request a press makes, and whether it leaves the input.
struct Reading {
  // Pointer to the ContentRequests flag the press sets; null means the press asks for nothing.
  bool ContentRequests::*request = nullptr;
  // Set when the press is removed from the queue and hidden from the GUI; a press that asks but is
  // not taken stays for the widgets.
  bool take = false;
};

// The key picks the request and the modifiers decide only whether the press is taken, except where
// Shift or Option switch the request. Shift+Option+Tab still asks for previous, but only() fails,
// so it stays in the queue. Command+Shift+N asks for nothing at all.
Reading read_press(const KeyPress& press) {
  const platform::Modifiers& m = press.modifiers;
  switch (press.key) {
    case SDLK_TAB:
      if (m.shift) return {&ContentRequests::previous, only(m, true, false, false)};
      return {&ContentRequests::next, no_modifiers(m)};
    case SDLK_UP:
      // With Option held, Up and Down reorder the selected profile instead of moving the
      // selection.
      if (m.option) return {&ContentRequests::move_up, only(m, false, false, true)};
      return {&ContentRequests::previous, no_modifiers(m)};
    case SDLK_DOWN:
      if (m.option) return {&ContentRequests::move_down, only(m, false, false, true)};
      return {&ContentRequests::next, no_modifiers(m)};
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return {&ContentRequests::switch_selected, no_modifiers(m)};
    case SDLK_DELETE:
    case SDLK_BACKSPACE: return {&ContentRequests::delete_selected, no_modifiers(m)};
    case SDLK_n:
      if (m.command && !m.shift && !m.option) return {&ContentRequests::new_profile, only(m, false, true, false)};
      return {};
    case SDLK_e:
      if (m.command && !m.shift && !m.option) return {&ContentRequests::edit_selected, only(m, false, true, false)};
      return {};
    default: return {};
  }
}

}  // namespace

void manage_content_layout(ManageApp& app) {
  ImGui::Dummy(ImVec2(0, 8));
  const float height = ImGui::GetContentRegionAvail().y;
  manage_content(app, height);
}

void manage_content(ManageApp& app, float height) {
  const Palette p = palette(app.dark);
  // Shortcuts run before the list and the detail view draw, so this frame already shows their
  // effect; while the sheet or the dialog is up, the keys are left for them.
  if (!app.sheet_open && !app.delete_dialog_open) take_content_shortcuts(app);

  // Taken before the list draws, so the separator starts at the list's top.
  const float top = ImGui::GetCursorScreenPos().y;
  profile_list_panel(app, height);
  // The vertical separator: 6 points wide, a thin line down its middle.
  ImGui::SameLine(0, 4);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(6, height));
  // at.x + 3 puts the line in the middle of the 6-point dummy reserved just before.
  paint_vertical_line(ImGui::GetWindowDrawList(), at.x + 3, top, top + height, Stroke{0.5f, p.border});
  ImGui::SameLine(0, 8);
  detail_view(app, height);

  // Banners draw last, and their action runs after the content has been laid out.
  if (auto action = show_banners(app, p)) run_content_banner_action(app, *action);
}

ContentRequests read_content_shortcuts(ManageApp& app) {
  ContentRequests requests;
  std::vector<KeyPress> kept;
  std::vector<KeyPress> taken;
  for (const KeyPress& press : app.keys.presses()) {
    const Reading r = read_press(press);
    // The flags are booleans, so several presses of the same shortcut in one frame still produce
    // one request.
    if (r.request != nullptr) requests.*r.request = true;
    (r.request != nullptr && r.take ? taken : kept).push_back(press);
  }
  // When nothing is taken, the queue is left untouched.
  if (taken.empty()) return requests;
  app.keys.clear();
  // The kept presses go back in their original order.
  for (const KeyPress& press : kept) app.keys.push(press);
  for (const KeyPress& press : taken) KeyQueue::hide_from_gui(press);
  return requests;
}

void run_content_requests(ManageApp& app, const ContentRequests& r) {
  if (r.previous) select_previous(app);
  if (r.next) select_next(app);
  if (r.move_up) move_selected(app, true);
  if (r.move_down) move_selected(app, false);
  // Without a selection, Enter does nothing.
  if (r.switch_selected && app.selected_id) switch_profile(app, std::string(*app.selected_id));
  if (r.delete_selected) request_delete_selected(app);
  // The sheet never opens underneath a dialog.
  if (dialog_open(app)) return;
  // Because the delete request runs before the dialog check, a Delete and a Command+N in the same
  // frame open only the delete dialog.
  if (r.new_profile) open_new_profile_form(app);
  if (r.edit_selected && app.selected_id) open_edit_profile_form(app, std::string(*app.selected_id));
}

void take_content_shortcuts(ManageApp& app) {
  // Skips all work when the frame has no presses.
  if (app.keys.empty()) return;
  run_content_requests(app, read_content_shortcuts(app));
}

// With no selected profile, every action is dropped; an id other than "test" or "use" is ignored.
// "test" starts a test of the selected profile and keeps its receiver in test_rx, without marking
// testing_id as start_detail_test does.
void run_content_banner_action(ManageApp& app, const std::string& action_id) {
  const Profile* p = selected_profile(app);
  if (p == nullptr) return;
  if (action_id == "test") {
    log::info(T::manage_detail, "从 Banner 启动异步测试: {}", p->name);
    app.test_rx = app.services.spawn_profile_test(*p);
  } else if (action_id == "use") {
    use_profile(app, std::string(p->id));
  }
}

}  // namespace vesk::ui
