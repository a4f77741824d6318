/*
 * Builds the window's look from two palettes: window_style starts from ImGui's light or dark
 * colours, sets spacing and roundings, and writes palette colours into the style slots.
 * apply_window_style installs the result in the current context, and tooltips and open widgets
 * draw from the same palette.
 */
#include "ui/manage/theme.h"

#include <cmath>
#include <cstdint>

namespace vesk::ui {

using platform::to_vec4;

Stroke drawable(Stroke s) {
  // A zero or negative width means no stroke and passes through unchanged.
  if (s.width <= 0) return s;
  if (s.width < 1) {
    // For example, a 0.5 stroke of alpha 255 becomes a one-pixel line of alpha 128, because
    // lround(127.5) rounds away from zero.
    s.color = with_alpha(s.color, static_cast<std::uint8_t>(std::lround(alpha_of(s.color) * s.width)));
    s.width = 1;
  }
  return s;
}

// Accent is the one colour both palettes share, and within each palette window_bg and panel_bg are
// equal.
Palette palette(bool dark) {
  if (dark) {
    return Palette{
        .window_bg = rgb(0x1C1C1E),
        .panel_bg = rgb(0x1C1C1E),
        .card_bg = rgb(0x2A2A2C),
        .border = rgb(0x38383A),
        .text = rgb(0xFFFFFF),
        .text_secondary = rgba(235, 235, 245, 153),
        .text_tertiary = rgba(235, 235, 245, 77),
        .control_bg = rgb(0x3C3C3E),
        .separator = rgb(0x48484A),
        .accent = rgb(0x0A84FF),
        .accent_soft = rgba(10, 132, 255, 38),
        .success = rgb(0x30D158),
        .error = rgb(0xFF453A),
    };
  }
  return Palette{
      .window_bg = rgb(0xECECEC),
      .panel_bg = rgb(0xECECEC),
      .card_bg = rgb(0xFFFFFF),
      .border = rgb(0xD2D2D7),
      .text = rgb(0x000000),
      .text_secondary = rgba(60, 60, 67, 153),
      .text_tertiary = rgba(60, 60, 67, 77),
      .control_bg = rgb(0xFFFFFF),
      .separator = rgb(0xE5E5E5),
      .accent = rgb(0x0A84FF),
      .accent_soft = rgba(0, 122, 255, 175),
      .success = rgb(0x34C759),
      .error = rgb(0xFF3B30),
  };
}

ImGuiStyle window_style(bool dark) {
  ImGuiStyle s;
  // ImGui's base colours fill every slot not overwritten below.
  if (dark) ImGui::StyleColorsDark(&s);
  else ImGui::StyleColorsLight(&s);
  const Palette p = palette(dark);

  s.ItemSpacing = ImVec2(10, 10);
  s.WindowPadding = ImVec2(WINDOW_MARGIN, WINDOW_MARGIN);
  s.FramePadding = ImVec2(10, 6);
  s.IndentSpacing = 20;
  s.ScrollbarSize = 3;
  s.GrabMinSize = 12;

  s.FrameRounding = WIDGET_ROUNDING;
  s.GrabRounding = WIDGET_ROUNDING;
  s.TabRounding = WIDGET_ROUNDING;
  s.ScrollbarRounding = WIDGET_ROUNDING;
  s.PopupRounding = 6;
  s.WindowRounding = 10;
  s.ChildRounding = 0;
  s.WindowBorderSize = 1;
  s.PopupBorderSize = 1;
  s.FrameBorderSize = 1;
  s.ChildBorderSize = 0;

  // Border and Separator both take this converted colour rather than p.border itself.
  const Stroke thin = drawable(Stroke{0.5f, p.border});
  auto set = [&](ImGuiCol slot, ImU32 c) { s.Colors[slot] = to_vec4(c); };
  set(ImGuiCol_Text, p.text);
  set(ImGuiCol_TextDisabled, p.text_tertiary);
  set(ImGuiCol_WindowBg, p.window_bg);
  set(ImGuiCol_ChildBg, TRANSPARENT);
  set(ImGuiCol_PopupBg, p.window_bg);
  set(ImGuiCol_Border, thin.color);
  set(ImGuiCol_BorderShadow, TRANSPARENT);
  set(ImGuiCol_FrameBg, p.control_bg);
  set(ImGuiCol_FrameBgHovered, p.separator);
  set(ImGuiCol_FrameBgActive, p.control_bg);
  set(ImGuiCol_Button, p.control_bg);
  set(ImGuiCol_ButtonHovered, p.separator);
  set(ImGuiCol_ButtonActive, p.control_bg);
  // Selected rows take the selection fill; ImGui's pressed header takes the open state's fill.
  set(ImGuiCol_Header, p.accent_soft);
  set(ImGuiCol_HeaderHovered, p.separator);
  set(ImGuiCol_HeaderActive, dark ? p.accent : p.separator);
  set(ImGuiCol_TextSelectedBg, p.accent_soft);
  set(ImGuiCol_CheckMark, p.accent);
  set(ImGuiCol_SliderGrab, p.accent);
  set(ImGuiCol_SliderGrabActive, p.accent);
  set(ImGuiCol_Separator, thin.color);
  set(ImGuiCol_SeparatorHovered, p.separator);
  set(ImGuiCol_SeparatorActive, p.accent);
  set(ImGuiCol_ScrollbarBg, TRANSPARENT);
  set(ImGuiCol_ScrollbarGrab, p.text_tertiary);
  set(ImGuiCol_ScrollbarGrabHovered, p.text_secondary);
  set(ImGuiCol_ScrollbarGrabActive, p.text_secondary);
  set(ImGuiCol_NavHighlight, p.accent);
  return s;
}

// The whole style is assigned, so every field comes from window_style each time, overwriting
// direct edits made to the style earlier.
void apply_window_style(bool dark) { ImGui::GetStyle() = window_style(dark); }

ImU32 tooltip_fill(bool dark) { return palette(dark).control_bg; }

void begin_tooltip(bool dark) {
  // Begin takes both when the window starts; the tooltip keeps them for the rest of the frame.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(WINDOW_MARGIN, WINDOW_MARGIN));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, tooltip_fill(dark));
  ImGui::BeginTooltip();
  // Popping at once leaves the style stack as the caller had it, so nothing needs popping after
  // EndTooltip.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

OpenLook open_look(bool dark) {
  const Palette p = palette(dark);
  // Dark mode fills the open widget with the accent and draws white text; light mode uses the
  // separator fill with accent text. The one-point accent stroke needs no drawable conversion.
  return OpenLook{dark ? p.accent : p.separator, Stroke{1, p.accent}, dark ? WHITE : p.accent};
}

}  // namespace vesk::ui
