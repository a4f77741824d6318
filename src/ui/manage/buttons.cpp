/*
 * Draws the management window's buttons, text links and spinner with Dear ImGui. `button` pushes
 * font, colours and style vars around ImGui::Button and pops the same counts afterwards. It then
 * paints extras over the item rect; the item-rect and hover queries describe only the widget just
 * submitted, so those paints must come right after it. `button` and `button_size` measure the same
 * visible text, so the reserved size matches what is drawn.
 */
#include "ui/manage/buttons.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <numbers>

#include <imgui_internal.h>

#include "ui/manage/frames.h"
#include "ui/manage/text.h"
#include "ui/manage/ui_context.h"

namespace vesk::ui {
namespace {

// FindRenderedTextEnd stops at "##", so "Save##form" yields "Save": the id suffix is neither
// measured nor drawn.
std::string_view visible_label(const char* label) {
  const char* end = ImGui::FindRenderedTextEnd(label);
  return {label, static_cast<std::size_t>(end - label)};
}

}  // namespace

ButtonLook frameless_look(float size, ImU32 colour) {
  ButtonLook look;
  look.text_size = size;
  look.text_color = colour;
  look.fill = TRANSPARENT;
  look.stroke = Stroke{};
  look.pressed_outline = false;
  return look;
}

ImVec2 button_size(const char* label, const ButtonLook& look) {
  const ImVec2 t = text_size(visible_label(label), look.text_size);
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  // Text 40x16 with FramePadding (4,3) gives 48x22, raised per axis to min_size where that is
  // larger.
  return ImVec2(std::max(look.min_size.x, t.x + pad.x * 2), std::max(look.min_size.y, t.y + pad.y * 2));
}

bool button(const char* label, const ButtonLook& look, const Palette& palette, bool dark) {
  note_text(visible_label(label), look.text_size);
  const ImVec2 size = button_size(label, look);
  ImGui::PushFont(font_for(look.text_size));
  ImGui::PushStyleColor(ImGuiCol_Text, look.text_color != 0 ? look.text_color : palette.text);
  // Counts the pushed colours so the pop matches: 1 for the text alone, 4 with a fill.
  int colors = 1;
  if (look.fill) {
    ImGui::PushStyleColor(ImGuiCol_Button, *look.fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, *look.fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, *look.fill);
    colors += 3;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, look.rounding);
  // With a custom stroke ImGui's own border is zeroed, so only the stroke painted after the button
  // shows.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, look.stroke ? 0.0f : ImGui::GetStyle().FrameBorderSize);
  const bool clicked = ImGui::Button(label, size);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(colors);
  ImGui::PopFont();

  // Painted after the button so these lie on top of its frame.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  if (look.stroke) paint_rect(dl, min, max, look.rounding, TRANSPARENT, *look.stroke);
  if (look.pressed_outline && ImGui::IsItemActive()) dl->AddRect(min, max, palette.accent, look.rounding, 0, 2.0f);
  if (look.hover_highlight) paint_hover_highlight(dark, *look.hover_highlight);
  return clicked;
}

void paint_hover_highlight(bool dark, float rounding) {
  if (!ImGui::IsItemHovered()) return;
  const ImU32 tint = dark ? rgba(255, 255, 255, 15) : rgba(0, 0, 0, 10);
  ImGui::GetWindowDrawList()->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), tint, rounding);
}

bool link(const char* label, float size, ImU32 color) {
  const std::string_view shown = visible_label(label);
  note_text(shown, size);
  ImFont* f = font_for(size);
  const ImVec2 extent = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, shown.data(), shown.data() + shown.size());
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Clamped to at least 1x1 so an empty label still gets a nonzero hit box.
  const bool clicked = ImGui::InvisibleButton(label, ImVec2(std::max(extent.x, 1.0f), std::max(extent.y, 1.0f)));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddText(f, f->FontSize, pos, color, shown.data(), shown.data() + shown.size());
  if (ImGui::IsItemHovered()) {
    // The underline sits one point above the text's bottom edge.
    const float y = pos.y + extent.y - 1;
    dl->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + extent.x, y), color, 1.0f);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  return clicked;
}

void spinner(ImU32 color, float size) {
  if (size <= 0) size = ImGui::GetFrameHeight();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  const float radius = size / 2 - 1.5f;
  const ImVec2 centre(pos.x + size / 2, pos.y + size / 2);
  // Turns at 4 radians per second; the arc spans three quarters of a circle in 24 segments.
  const float start = static_cast<float>(ImGui::GetTime()) * 4.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(centre, radius, start, start + std::numbers::pi_v<float> * 1.5f, 24);
  dl->PathStroke(color, 0, 2.0f);
  // A zero delay asks for the very next frame, so the spinner keeps turning without input.
  redraw_after(std::chrono::steady_clock::duration::zero());
}

}  // namespace vesk::ui
