#include "ui/manage/frames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vesk::ui {

Frame card_frame(bool dark) {
  const Palette p = palette(dark);
  Frame f;
  f.inner = Margin::same(14);
  f.rounding = 10;
  f.stroke = Stroke{0.5f, p.border};
  f.fill = p.card_bg;
  return f;
}

void paint_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, ImU32 fill, Stroke stroke) {
  if (alpha_of(fill) > 0) dl->AddRectFilled(min, max, fill, rounding);
  const Stroke s = drawable(stroke);
  if (s.width > 0 && alpha_of(s.color) > 0) dl->AddRect(min, max, s.color, rounding, 0, s.width);
}

void paint_vertical_line(ImDrawList* dl, float x, float top, float bottom, Stroke stroke) {
  const Stroke s = drawable(stroke);
  if (s.width <= 0 || alpha_of(s.color) == 0) return;
  const float scale = ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
  const auto on_pixels = [scale](float at) { return std::round(at * scale) / scale; };
  // Whole pixels, at least one: a point's width at a scale of whole pixels per point.
  const float width = std::max(1.0f, std::round(s.width * scale)) / scale;
  const float left = on_pixels(x - width / 2);
  // A filled rectangle has no anti-aliased fringe, where a stroked one adds caps at its ends.
  dl->AddRectFilled(ImVec2(left, on_pixels(top)), ImVec2(left + width, on_pixels(bottom)), s.color);
}

void paint_around(ImDrawList* dl, ImVec2 min, ImVec2 max, ImVec2 hole_min, ImVec2 hole_max, ImU32 color) {
  hole_min = ImVec2(std::clamp(hole_min.x, min.x, max.x), std::clamp(hole_min.y, min.y, max.y));
  hole_max = ImVec2(std::clamp(hole_max.x, hole_min.x, max.x), std::clamp(hole_max.y, hole_min.y, max.y));
  // Square bands meet without a seam.
  dl->AddRectFilled(min, ImVec2(max.x, hole_min.y), color);
  dl->AddRectFilled(ImVec2(min.x, hole_max.y), max, color);
  dl->AddRectFilled(ImVec2(min.x, hole_min.y), ImVec2(hole_min.x, hole_max.y), color);
  dl->AddRectFilled(ImVec2(hole_max.x, hole_min.y), ImVec2(max.x, hole_max.y), color);
}

namespace {

// The outline of a rounded rectangle, corner by corner from the top left, each quarter in
// `segments` steps; a radius of 0 repeats the corner point.
void rounded_outline(ImVector<ImVec2>& out, ImVec2 min, ImVec2 max, float radius, int segments) {
  out.resize(0);
  const ImVec2 centres[4] = {{min.x + radius, min.y + radius},
                             {max.x - radius, min.y + radius},
                             {max.x - radius, max.y - radius},
                             {min.x + radius, max.y - radius}};
  for (int corner = 0; corner < 4; ++corner) {
    for (int i = 0; i <= segments; ++i) {
      const float angle = std::numbers::pi_v<float> * (1.0f + 0.5f * static_cast<float>(corner) +
                                                       0.5f * static_cast<float>(i) / static_cast<float>(segments));
      out.push_back(ImVec2(centres[corner].x + std::cos(angle) * radius, centres[corner].y + std::sin(angle) * radius));
    }
  }
}

}  // namespace

void paint_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, const Shadow& shadow, bool covered) {
  if (alpha_of(shadow.color) == 0) return;
  // The blur is a band whose alpha falls from the shadow's colour at `blur`/2 inside the spread
  // rectangle to nothing at `blur`/2 outside it: one mesh over the band, so a software renderer
  // fills each pixel once.
  const float inner_grow = shadow.spread - shadow.blur / 2;
  ImVec2 in_min(min.x + shadow.offset.x - inner_grow, min.y + shadow.offset.y - inner_grow);
  ImVec2 in_max(max.x + shadow.offset.x + inner_grow, max.y + shadow.offset.y + inner_grow);
  // A band wider than the rectangle starts from its middle.
  if (in_max.x < in_min.x) in_min.x = in_max.x = (in_min.x + in_max.x) / 2;
  if (in_max.y < in_min.y) in_min.y = in_max.y = (in_min.y + in_max.y) / 2;
  const float in_radius =
      std::clamp(rounding + inner_grow, 0.0f, std::min(in_max.x - in_min.x, in_max.y - in_min.y) / 2);
  const float width = std::max(shadow.blur, 0.0f);
  const ImVec2 out_min(in_min.x - width, in_min.y - width);
  const ImVec2 out_max(in_max.x + width, in_max.y + width);

  // Inside the band the shadow is whole. Under an opaque fill only what the offset uncovers shows,
  // no deeper than the offset inside the band's inner edge.
  const float shift = std::max(std::abs(shadow.offset.x), std::abs(shadow.offset.y));
  // (A ring wider than its corners' radius would fold over itself at them.)
  if (!covered || shift > in_radius) {
    dl->AddRectFilled(in_min, in_max, shadow.color, in_radius);
  } else if (shift > 0 && inner_grow + shift > 0) {
    // AddRect strokes half a pixel inside the rectangle it is given.
    const float in = shift / 2 - 0.5f;
    dl->AddRect(ImVec2(in_min.x + in, in_min.y + in), ImVec2(in_max.x - in, in_max.y - in), shadow.color,
                in_radius - shift / 2, 0, shift);
  }
  if (width <= 0) return;

  const int segments = std::clamp(static_cast<int>((in_radius + width) / 2), 2, 16);
  ImVector<ImVec2> inner, outer;
  rounded_outline(inner, in_min, in_max, in_radius, segments);
  rounded_outline(outer, out_min, out_max, in_radius + width, segments);
  const int n = inner.Size;
  const ImU32 faded = with_alpha(shadow.color, 0);
  const ImVec2 uv = dl->_Data->TexUvWhitePixel;
  dl->PrimReserve(6 * n, 2 * n);
  const auto first = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  for (int i = 0; i < n; ++i) {
    dl->PrimWriteVtx(inner[i], uv, shadow.color);
    dl->PrimWriteVtx(outer[i], uv, faded);
  }
  for (int i = 0; i < n; ++i) {
    const auto a = static_cast<ImDrawIdx>(first + 2 * i);
    const auto b = static_cast<ImDrawIdx>(first + 2 * ((i + 1) % n));
    dl->PrimWriteIdx(a);
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(a + 1));
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(b + 1));
    dl->PrimWriteIdx(a);
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(b + 1));
    dl->PrimWriteIdx(b);
  }
}

FrameScope::FrameScope(const Frame& frame) : frame_(frame) {
  draw_list_ = ImGui::GetWindowDrawList();
  splitter_.Split(draw_list_, 2);
  splitter_.SetCurrentChannel(draw_list_, 1);
  start_ = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(
      ImVec2(start_.x + frame_.outer.left + frame_.inner.left, start_.y + frame_.outer.top + frame_.inner.top));
  ImGui::BeginGroup();
  open_ = true;
}

FrameScope::~FrameScope() {
  if (open_) end();
}

ImRect FrameScope::end() {
  if (!open_) return rect_;
  open_ = false;
  ImGui::EndGroup();
  const ImVec2 content_min(start_.x + frame_.outer.left + frame_.inner.left,
                           start_.y + frame_.outer.top + frame_.inner.top);
  const ImVec2 content_max = ImGui::GetItemRectMax();
  float width = std::max(content_max.x - content_min.x, frame_.min_content_width);
  if (frame_.content_width) width = *frame_.content_width;
  const float height = std::max(content_max.y - content_min.y, frame_.min_content_height);
  const ImVec2 frame_min(start_.x + frame_.outer.left, start_.y + frame_.outer.top);
  const ImVec2 frame_max(content_min.x + width + frame_.inner.right, content_min.y + height + frame_.inner.bottom);
  splitter_.SetCurrentChannel(draw_list_, 0);
  if (frame_.shadow) {
    paint_shadow(draw_list_, frame_min, frame_max, frame_.rounding, *frame_.shadow, alpha_of(frame_.fill) == 255);
  }
  paint_rect(draw_list_, frame_min, frame_max, frame_.rounding, frame_.fill, frame_.stroke);
  splitter_.Merge(draw_list_);
  // The frame, outer margins included, is one item of the enclosing layout.
  ImGui::SetCursorScreenPos(start_);
  ImGui::Dummy(ImVec2(frame_max.x + frame_.outer.right - start_.x, frame_max.y + frame_.outer.bottom - start_.y));
  rect_ = ImRect(frame_min, frame_max);
  return rect_;
}

// ---------------- rows ----------------

float centred_offset(float available, float item) { return std::max(0.0f, (available - item) / 2); }

void centre_vertically(float row_top, float row_height, float item_height) {
  const ImVec2 c = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(c.x, row_top + centred_offset(row_height, item_height)));
}

void space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points); }

}  // namespace vesk::ui
