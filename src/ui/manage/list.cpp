#include "ui/manage/list.h"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "ui/manage/buttons.h"
#include "ui/manage/fitted_labels.h"
#include "ui/manage/form.h"
#include "ui/manage/frames.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/selection.h"
#include "ui/manage/switching.h"
#include "ui/manage/text.h"
#include "ui/manage/theme.h"

namespace vesk::ui {
namespace {

constexpr float HEADING_SIZE = 12;
constexpr float FOOTER_TEXT_SIZE = 14;
constexpr float FOOTER_BUTTON_HEIGHT = 22;
constexpr float FOOTER_BOTTOM_SPACE = 10;
constexpr float FOOTER_ALLOWANCE = 44;
constexpr float MIN_SCROLL_HEIGHT = 330;
constexpr float BADGE_SIZE = 9;
constexpr float DIVIDER_HEIGHT = 16;
constexpr float MENU_TEXT_SIZE = 13;

// Paints a text at a point without laying it out.
void paint_text(ImDrawList* dl, ImVec2 at, std::string_view s, float size, ImU32 color) {
  note_text(s, size);
  ImFont* f = font_for(size);
  dl->AddText(f, f->FontSize, at, color, s.data(), s.data() + s.size());
}

// What a row asked for in this frame; list changes wait until every row is drawn, so that the
// rows of one frame all show the list as the frame began.
struct RowRequest {
  enum class Kind { None, Switch, MoveUp, MoveDown } kind = Kind::None;
  std::string id;
};

void paint_row(ImDrawList* dl, const ImRect& r, const Profile& profile, bool selected, bool in_effect, const Palette& p,
               bool dark) {
  if (selected) {
    if (dark) paint_rect(dl, r.Min, r.Max, 5, p.accent_soft, Stroke{});
    else paint_rect(dl, r.Min, r.Max, 5, TRANSPARENT, Stroke{1.5f, p.accent});
  }
  const float left = r.Min.x + LIST_ROW_PAD_X;
  const float right = r.Max.x - LIST_ROW_PAD_X;
  const float name_top = r.Min.y + LIST_ROW_PAD_Y;
  const float channel_top = name_top + LIST_NAME_SIZE + LIST_LINE_GAP;

  // The name keeps inside the row, left of the status dot when there is one.
  const bool dot = !is_login_channel(profile.auth_channel) && last_test_passed(profile);
  const float name_room = right - left - (dot ? LIST_DOT_SIZE + LIST_DOT_GAP : 0);
  const std::string name = fit_label(profile.name, LIST_NAME_COLUMNS, LIST_NAME_SIZE, name_room);
  const float name_height = font_for(LIST_NAME_SIZE)->FontSize;
  paint_text(dl, ImVec2(left, name_top + (LIST_NAME_SIZE - name_height) / 2), name, LIST_NAME_SIZE,
             selected && !dark ? p.accent : p.text);
  if (dot) {
    const ImVec2 centre(right - LIST_DOT_SIZE / 2, name_top + LIST_NAME_SIZE / 2);
    dl->AddCircleFilled(centre, LIST_DOT_SIZE / 2, p.success, 12);
  }

  const std::string_view label = auth_channel_label(profile.auth_channel);
  const float label_height = font_for(LIST_CHANNEL_SIZE)->FontSize;
  paint_text(dl, ImVec2(left, channel_top + (LIST_CHANNEL_SIZE - label_height) / 2), label, LIST_CHANNEL_SIZE,
             p.text_secondary);
  if (in_effect) {
    constexpr std::string_view badge = "当前";
    const ImVec2 t = text_size(badge, BADGE_SIZE);
    const ImVec2 size(t.x + 12, t.y + 2);
    const ImVec2 min(right - size.x, channel_top + (LIST_CHANNEL_SIZE - size.y) / 2);
    paint_rect(dl, min, ImVec2(min.x + size.x, min.y + size.y), 8, scale_premultiplied(p.success, 0.2f), Stroke{});
    paint_text(dl, ImVec2(min.x + 6, min.y + 1), badge, BADGE_SIZE, p.success);
  }
}

// The row's context menu: move up, move down.
void row_menu(const ManageApp& app, const Profile& profile, RowRequest& request) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MENU_MARGIN, MENU_MARGIN));
  const bool open = ImGui::BeginPopupContextItem(nullptr, ImGuiPopupFlags_MouseButtonRight);
  ImGui::PopStyleVar();
  if (!open) return;
  const auto& list = app.config.profiles;
  std::size_t position = list.size();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].id == profile.id) {
      position = i;
      break;
    }
  }
  const bool found = position < list.size();
  constexpr const char* up = "上移  (Alt+上)";
  constexpr const char* down = "下移  (Alt+下)";
  note_text(up, MENU_TEXT_SIZE);
  note_text(down, MENU_TEXT_SIZE);
  ImGui::PushFont(font_for(MENU_TEXT_SIZE));
  if (ImGui::MenuItem(up, nullptr, false, found && position > 0)) request = {RowRequest::Kind::MoveUp, profile.id};
  if (ImGui::MenuItem(down, nullptr, false, found && position + 1 < list.size())) {
    request = {RowRequest::Kind::MoveDown, profile.id};
  }
  ImGui::PopFont();
  ImGui::EndPopup();
}

// The scroll area BeginChild(name) begins in the current window, as the last frame left it; null
// before its first frame.
ImGuiWindow* child_window(const char* name) {
  ImGuiWindow* parent = ImGui::GetCurrentWindow();
  char title[256];
  ImFormatString(title, sizeof title, "%s/%s_%08X", parent->Name, name, parent->GetID(name));
  return ImGui::FindWindowByName(title);
}

// The scroll of a view `view` high over the rows that shows row `index` whole with the margin
// around it, moving as little as it can from `scroll`. ImGui scrolls by whole points.
float scroll_revealing_row(float scroll, float view, std::size_t index) {
  const float top = static_cast<float>(index) * LIST_ROW_STRIDE;
  const float bottom = top + LIST_ROW_HEIGHT + 2 * LIST_ROWS_MARGIN;
  if (top < scroll || bottom - top > view) return std::floor(top);
  if (bottom > scroll + view) return std::ceil(bottom - view);
  return scroll;
}

// Scrolls the rows, as they begin, to a selection that moved since they last showed it whole.
void reveal_moved_selection(const ManageApp& app, const std::optional<ManageApp::ShownSelection>& selected,
                            float view) {
  if (!selected || app.list_shown_selection == selected) return;
  const ImGuiWindow* area = child_window("rows");
  ImGui::SetNextWindowScroll(
      ImVec2(-1, scroll_revealing_row(area != nullptr ? area->Scroll.y : 0, view, selected->index)));
}

void rows(ManageApp& app, float height, const Palette& p) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, LIST_ROW_GAP));
  // A point of padding keeps the selected row's outline inside the area's clipping.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(LIST_ROWS_MARGIN, LIST_ROWS_MARGIN));
  std::optional<ManageApp::ShownSelection> selected;
  if (const auto index = selected_index(app)) selected = ManageApp::ShownSelection{*app.selected_id, *index};
  if (!selected) app.list_shown_selection.reset();
  // BeginChild makes the area as high as the height's whole points.
  reveal_moved_selection(app, selected, std::floor(height));
  ImGui::BeginChild("rows", ImVec2(PROFILE_LIST_WIDTH, height), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
  const ImRect view = ImGui::GetCurrentWindow()->InnerClipRect;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const std::optional<std::string> in_effect = app.active_id_cache;
  const float width = ImGui::GetContentRegionAvail().x;
  RowRequest request;

  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(app.config.profiles.size()), LIST_ROW_HEIGHT + LIST_ROW_GAP);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const Profile& profile = app.config.profiles[static_cast<std::size_t>(i)];
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const ImRect r(at, ImVec2(at.x + width, at.y + LIST_ROW_HEIGHT));
      const ImGuiID id = ImGui::GetID(profile.id.data(), profile.id.data() + profile.id.size());
      ImGui::ItemSize(r);
      if (!ImGui::ItemAdd(r, id)) continue;
      // ImGui holds the scroll within the rows the last frame laid out: a row added at the end
      // comes whole into view a frame later, and the list keeps trying until it has.
      if (selected && selected->index == static_cast<std::size_t>(i) && r.Min.y >= view.Min.y &&
          r.Max.y <= view.Max.y) {
        app.list_shown_selection = selected;
      }
      const bool is_selected = app.selected_id == profile.id;
      paint_row(dl, r, profile, is_selected, in_effect == profile.id, p, app.dark);

      bool hovered = false;
      bool held = false;
      if (ImGui::ButtonBehavior(r, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick)) {
        app.selected_id = profile.id;
        app.reveal_credential = false;
        // The row is where the user clicked: the list stays where it is.
        app.list_shown_selection = {{profile.id, static_cast<std::size_t>(i)}};
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) request = {RowRequest::Kind::Switch, profile.id};
      }
      row_menu(app, profile, request);
    }
  }
  clipper.End();
  ImGui::EndChild();
  ImGui::PopStyleVar(2);

  switch (request.kind) {
    case RowRequest::Kind::None: break;
    case RowRequest::Kind::Switch: switch_profile(app, request.id); break;
    case RowRequest::Kind::MoveUp: move_profile_and_save(app, request.id, true); break;
    case RowRequest::Kind::MoveDown: move_profile_and_save(app, request.id, false); break;
  }
}

ButtonLook footer_look(ImU32 color, bool highlight) {
  ButtonLook look;
  look.text_size = FOOTER_TEXT_SIZE;
  look.text_color = color;
  look.fill = TRANSPARENT;
  look.stroke = Stroke{};
  look.min_size = ImVec2(0, FOOTER_BUTTON_HEIGHT);
  look.pressed_outline = false;
  if (highlight) look.hover_highlight = 4.0f;
  return look;
}

void footer(ManageApp& app, float bottom, const Palette& p) {
  constexpr const char* remove_label = "− 删除所选";
  constexpr const char* add_label = "+ 新增配置";
  const bool can_delete = can_delete_selected(app);
  const ButtonLook remove_look = footer_look(can_delete ? p.text : p.text_tertiary, can_delete);
  const ButtonLook add_look = footer_look(p.text, true);
  const ImVec2 remove_size = button_size(remove_label, remove_look);
  const ImVec2 add_size = button_size(add_label, add_look);
  const float row_height = std::max({remove_size.y, add_size.y, DIVIDER_HEIGHT});
  const float row_width = remove_size.x + 1 + add_size.x;

  const float left = ImGui::GetCursorScreenPos().x + centred_offset(PROFILE_LIST_WIDTH, row_width);
  const float top = bottom - FOOTER_BOTTOM_SPACE - row_height;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  paint_rect(dl, ImVec2(left, top), ImVec2(left + row_width, top + row_height), 4, TRANSPARENT, Stroke{0.5f, p.border});

  ImGui::SetCursorScreenPos(ImVec2(left, top + centred_offset(row_height, remove_size.y)));
  const bool remove_clicked = button("− 删除所选##list_delete", remove_look, p, app.dark);
  const float divider_top = top + centred_offset(row_height, DIVIDER_HEIGHT);
  paint_vertical_line(dl, left + remove_size.x + 0.5f, divider_top, divider_top + DIVIDER_HEIGHT,
                      Stroke{0.5f, p.border});
  ImGui::SetCursorScreenPos(ImVec2(left + remove_size.x + 1, top + centred_offset(row_height, add_size.y)));
  const bool add_clicked = button("+ 新增配置##list_add", add_look, p, app.dark);

  if (remove_clicked && can_delete) request_delete_selected(app);
  if (add_clicked) open_new_profile_form(app);
}

}  // namespace

void profile_list_panel(ManageApp& app, float height) {
  const Palette p = palette(app.dark);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("profile_list", ImVec2(PROFILE_LIST_WIDTH, height), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  const float bottom = ImGui::GetCursorScreenPos().y + height;
  text("配置列表", HEADING_SIZE, p.text_secondary);
  // 8 points more than the spacing that follows every item.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 8);
  const float available = bottom - ImGui::GetCursorScreenPos().y;
  rows(app, std::max(available - FOOTER_ALLOWANCE, MIN_SCROLL_HEIGHT), p);
  footer(app, bottom, p);
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

}  // namespace vesk::ui
