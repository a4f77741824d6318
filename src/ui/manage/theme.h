// The management window's look: the light and dark palettes, the text sizes and rounding of its
// style, the style rebuilt in every frame, strokes, tooltips and the open state of a widget. The
// builders (palette, window_style, tooltip_fill, open_look) are pure.
#pragma once

#include <imgui.h>

#include "platform/colour.h"

namespace vesk::ui {

// The window's views write colours with these names unqualified.
using platform::alpha_of;
using platform::blue_of;
using platform::green_of;
using platform::red_of;
using platform::rgb;
using platform::rgba;
using platform::scale_premultiplied;
using platform::TRANSPARENT;
using platform::WHITE;
using platform::with_alpha;

// The thirteen named colours of the window.
struct Palette {
  ImU32 window_bg;
  ImU32 panel_bg;
  ImU32 card_bg;
  ImU32 border;
  ImU32 text;
  ImU32 text_secondary;
  ImU32 text_tertiary;
  ImU32 control_bg;
  ImU32 separator;
  ImU32 accent;
  ImU32 accent_soft;
  ImU32 success;
  ImU32 error;

  bool operator==(const Palette&) const = default;
};

[[nodiscard]] Palette palette(bool dark);

// Text sizes of the window's style; views ask for other sizes by number.
inline constexpr float TEXT_HEADING = 14;
inline constexpr float TEXT_BODY = 13;
inline constexpr float TEXT_BUTTON = 13;
inline constexpr float TEXT_SMALL = 11;

// Corner rounding of every interactive widget.
inline constexpr float WIDGET_ROUNDING = 6;

// The window margin: ImGui's window padding on each side, and the inner margin of every tooltip.
inline constexpr float WINDOW_MARGIN = 16;

// The inner margin of every popup list (a combo box's list, a context menu) on each side, where
// windows have 16. ImGui's style has one window padding for both: the lists push this one.
inline constexpr float MENU_MARGIN = 6;

struct Stroke {
  float width = 0;
  ImU32 color = TRANSPARENT;
  bool operator==(const Stroke&) const = default;
};

// A stroke as ImGui can draw it: a width below one point becomes a one-pixel line whose alpha
// is scaled by the width, which is how such a thin line shows once anti-aliased.
[[nodiscard]] Stroke drawable(Stroke s);

// The window's style: ImGui's light or dark colours with the palette's in place, the window's
// spacing and roundings. ImGui draws every border with one width; the palette's half-point
// strokes are drawn as one-pixel lines at half the alpha, as a 0.5 stroke looks.
[[nodiscard]] ImGuiStyle window_style(bool dark);
// Makes window_style the current context's style (once per frame, before anything is laid out).
void apply_window_style(bool dark);

// A tooltip's fill: apart from the panel under it (ImGui fills tooltips with the popup colour,
// which is the window's own fill), in the controls' fill.
[[nodiscard]] ImU32 tooltip_fill(bool dark);
// Begins a tooltip (ImGui::BeginTooltip) with the window margin inside its border and
// tooltip_fill, whatever padding the view that shows it has pushed; ImGui::EndTooltip ends it.
void begin_tooltip(bool dark);

// A widget in the open state (a combo box while its list is shown): its fill, a 1-point accent
// stroke and its text colour. ImGui has no such state of its own; the widgets that open
// something draw it.
struct OpenLook {
  ImU32 fill;
  Stroke stroke;
  ImU32 text;
};
[[nodiscard]] OpenLook open_look(bool dark);

}  // namespace vesk::ui
