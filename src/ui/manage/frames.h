// Layout pieces of the management window that Dear ImGui 1.86 lacks: framed groups with margins,
// a fill, a stroke and a shadow; painting of rounded rectangles and soft shadows; right-to-left
// and centred rows; and vertical space. The value builders are pure; the rest draws on the main
// thread between ImGui::NewFrame and ImGui::Render.
#pragma once

#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/manage/theme.h"

namespace vesk::ui {

struct Margin {
  float left = 0;
  float right = 0;
  float top = 0;
  float bottom = 0;
  [[nodiscard]] static constexpr Margin same(float m) { return {m, m, m, m}; }
  [[nodiscard]] static constexpr Margin symmetric(float x, float y) { return {x, x, y, y}; }
  bool operator==(const Margin&) const = default;
};

struct Shadow {
  ImVec2 offset{0, 0};
  float blur = 0;
  float spread = 0;
  ImU32 color = TRANSPARENT;
};

// A framed group: content laid out inside `inner` margins, the whole surrounded by `outer`
// margins, with a fill, a stroke, rounded corners and an optional shadow behind it.
struct Frame {
  Margin inner;
  Margin outer;
  float rounding = 0;
  Stroke stroke;
  ImU32 fill = TRANSPARENT;
  std::optional<Shadow> shadow;
  // Content width: at least `min_content_width`; exactly `content_width` when set.
  float min_content_width = 0;
  std::optional<float> content_width;
  float min_content_height = 0;
};

// The detail view's card.
[[nodiscard]] Frame card_frame(bool dark);

// Paints a rounded rectangle's fill and stroke (widths below one point as a faint one-pixel line).
void paint_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, ImU32 fill, Stroke stroke);
// A vertical line of the stroke's drawable width (a half-point stroke: one point at half its
// alpha) centred on `x`, in whole pixels at the window's scale with its edges on pixel
// boundaries: a clean line however many pixels a point has.
void paint_vertical_line(ImDrawList* dl, float x, float top, float bottom, Stroke stroke);
// Fills the rectangle but for a hole inside it that an opaque fill covers.
void paint_around(ImDrawList* dl, ImVec2 min, ImVec2 max, ImVec2 hole_min, ImVec2 hole_max, ImU32 color);
// Paints a soft shadow behind the rectangle. `covered`: an opaque fill of the rectangle's shape is
// painted over it, so the part it hides need not be painted.
void paint_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, const Shadow& shadow, bool covered);

// Lays out a framed group at the cursor: construct, lay out the content, destroy (or end()).
// The background is painted behind the content once its size is known; frames nest.
class FrameScope {
 public:
  explicit FrameScope(const Frame& frame);
  ~FrameScope();
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;
  // Ends the frame early; returns the painted frame rectangle (without the outer margins).
  ImRect end();

 private:
  Frame frame_;
  ImDrawListSplitter splitter_;
  ImDrawList* draw_list_ = nullptr;
  ImVec2 start_{};
  bool open_ = false;
  ImRect rect_{};
};

// ---------------- rows ----------------

// Places items of known width from a right edge leftwards, `spacing` apart: place(w) returns the
// x at which an item of width w starts.
class RightToLeft {
 public:
  RightToLeft(float right_edge, float spacing) : next_right_(right_edge), spacing_(spacing) {}
  float place(float width) {
    next_right_ -= width;
    const float x = next_right_;
    next_right_ -= spacing_;
    return x;
  }
  // Where the leftmost placed item starts (the right edge while nothing is placed).
  [[nodiscard]] float left_edge() const { return next_right_ + spacing_; }

 private:
  float next_right_;
  float spacing_;
};

// The offset that centres an item in the available extent (never negative).
[[nodiscard]] float centred_offset(float available, float item);
// Moves the cursor so that an item of this height is centred in a row of `row_height` that
// began at `row_top` (screen coordinates).
void centre_vertically(float row_top, float row_height, float item_height);

// Vertical space beyond the spacing that follows every item.
void space(float points);

}  // namespace vesk::ui
