#include "ui/manage/sheet.h"

#include <algorithm>

#include "ui/manage/form.h"
#include "ui/manage/frames.h"
#include "ui/manage/key_queue.h"
#include "ui/manage/layers.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/theme.h"

namespace vesk::ui {
namespace {

constexpr const char* SHEET_BACKDROP_ID = "sheet_backdrop##manage";
constexpr float CARD_ROUNDING = 10;

}  // namespace

void edit_sheet(ManageApp& app) {
  const Palette p = palette(app.dark);

  // Escape closes the sheet, with or without modifiers; the press stays in the input only when
  // Ctrl or Super is held with it.
  if (const KeyPress* escape = app.keys.find(SDLK_ESCAPE)) {
    const bool keep = escape->modifiers.command || escape->modifiers.control;
    if (!keep) app.keys.take(SDLK_ESCAPE);
    close_edit_sheet(app);
    return;
  }

  // The dim is painted once the card's place is known: around it, as the card hides what lies
  // under it (a software renderer spends much of a frame's time on such fills).
  const ImU32 dim = app.dark ? rgba(0, 0, 0, 100) : rgba(0, 0, 0, 77);
  const bool backdrop_clicked = backdrop(Layer::SheetBackdrop, SHEET_BACKDROP_ID, "sheet_backdrop_click", TRANSPARENT);
  ImGuiWindow* const under = ImGui::FindWindowByName(SHEET_BACKDROP_ID);
  bool dimmed = false;

  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec4 widget_border = style.Colors[ImGuiCol_Border];
  // The window holds the card and its outer margin; the card is painted inset by the margin.
  const float inset = SHEET_PADDING + SHEET_MARGIN;
  const float outer_width = SHEET_WIDTH + 2 * inset;
  // As high as the form, up to the screen less the margin ImGui keeps a window that sizes itself
  // from the screen's edges; a taller form scrolls its rows.
  const float outer_max_height = std::max(io.DisplaySize.y - 2 * style.DisplaySafeAreaPadding.y, 32 + 2 * inset);
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(outer_width, 32 + 2 * inset), ImVec2(outer_width, outer_max_height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(inset, inset));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, TRANSPARENT);
  if (begin_layer_window(Layer::Sheet, "edit_sheet",
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_AlwaysAutoResize)) {
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const ImVec2 card_min(pos.x + SHEET_MARGIN, pos.y + SHEET_MARGIN);
    const ImVec2 card_max(pos.x + size.x - SHEET_MARGIN, pos.y + size.y - SHEET_MARGIN);
    // The dim and the shadow lie on the backdrop, right under the card; the hole in the dim stays
    // inside the card's rounded corners.
    if (under != nullptr) {
      paint_around(under->DrawList, ImVec2(0, 0), io.DisplaySize,
                   ImVec2(card_min.x + CARD_ROUNDING, card_min.y + CARD_ROUNDING),
                   ImVec2(card_max.x - CARD_ROUNDING, card_max.y - CARD_ROUNDING), dim);
      paint_shadow(under->DrawList, card_min, card_max, CARD_ROUNDING, Shadow{ImVec2(0, 4), 16, 8, rgba(0, 0, 0, 40)},
                   true);
      dimmed = true;
    }
    // Painted before the form, so it lies under it; its outline is a full point. The window clips
    // its content half its padding in from the sides, inside the card's corners and outline.
    ImGui::PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
    paint_rect(ImGui::GetWindowDrawList(), card_min, card_max, CARD_ROUNDING, p.card_bg, Stroke{1, p.border});
    ImGui::PopClipRect();
    ImGui::PushStyleColor(ImGuiCol_Border, widget_border);
    edit_form_ui(app, outer_max_height - 2 * inset);
    ImGui::PopStyleColor();
  }
  end_layer_window();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  if (!dimmed && under != nullptr) under->DrawList->AddRectFilled(ImVec2(0, 0), io.DisplaySize, dim);

  if (backdrop_clicked) close_edit_sheet(app);
}

}  // namespace vesk::ui
