#include "ui/manage/frames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

void paint_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, const Shadow& shadow) {
  if (alpha_of(shadow.color) == 0) return;
  // Concentric layers fading outwards stand in for the blur: the innermost lies `blur`/2 inside
  // the spread rectangle, the outermost `blur`/2 outside it.
  const int layers = std::max(1, static_cast<int>(shadow.blur / 2));
  const float step_alpha = static_cast<float>(alpha_of(shadow.color)) / static_cast<float>(layers);
  const ImU32 layer_color = with_alpha(shadow.color, static_cast<std::uint8_t>(std::max(1.0f, std::round(step_alpha))));
  for (int i = 0; i < layers; ++i) {
    const float t = layers == 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(layers - 1);
    const float grow = shadow.spread + shadow.blur * (0.5f - t);
    const ImVec2 a(min.x + shadow.offset.x - grow, min.y + shadow.offset.y - grow);
    const ImVec2 b(max.x + shadow.offset.x + grow, max.y + shadow.offset.y + grow);
    dl->AddRectFilled(a, b, layer_color, std::max(0.0f, rounding + grow));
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
  if (frame_.shadow) paint_shadow(draw_list_, frame_min, frame_max, frame_.rounding, *frame_.shadow);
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
