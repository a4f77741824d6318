// Buttons of the management window: a button of a given look and its size, the hover tint, the
// frameless look of text buttons, a text link and a spinner. Main thread, between
// ImGui::NewFrame and ImGui::Render.
#pragma once

#include <optional>

#include <imgui.h>

#include "ui/manage/theme.h"

namespace vesk::ui {

struct ButtonLook {
  float text_size = TEXT_BUTTON;
  ImU32 text_color = 0;          // 0: the palette's text colour
  std::optional<ImU32> fill;     // none: the style's button fill (hovered, pressed)
  std::optional<Stroke> stroke;  // none: the style's frame border
  float rounding = WIDGET_ROUNDING;
  ImVec2 min_size{0, 0};
  std::optional<float> hover_highlight;  // rounding of the hover tint, none: no tint
  bool pressed_outline = true;           // 2-point accent outline while pressed
};
// A text button without fill, border or pressed outline, its text at a size and colour.
[[nodiscard]] ButtonLook frameless_look(float size, ImU32 colour);

// A button with a look; returns whether it was clicked. `id` may carry "##" suffixes.
bool button(const char* label, const ButtonLook& look, const Palette& palette, bool dark);
// The size such a button takes.
[[nodiscard]] ImVec2 button_size(const char* label, const ButtonLook& look);

// Paints the hover tint over the last item when it is hovered.
void paint_hover_highlight(bool dark, float rounding);

// A text link: underlined while hovered, pointing hand; returns whether it was clicked.
bool link(const char* label, float size, ImU32 color);

// A spinner of the given diameter (ImGui's frame height when 0) turning with the frame time; it
// asks for the next frame.
void spinner(ImU32 color, float size = 0);

}  // namespace vesk::ui
