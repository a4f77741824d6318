/*
 * Builds the window's palettes and ImGui style, and draws the shared pieces: rectangles, shadows,
 * framed groups, backdrops, text, buttons, links and a spinner. All of it reaches per-context
 * state through ui_context(), which reads io.UserData. The layer code needs a fixed order in each
 * frame: begin_layers empties the recorded list, begin_layer_window adds each window begun, and
 * apply_layer_order restacks them just before rendering. FrameScope draws its content on one
 * draw-list channel and paints the background on the channel beneath once the group's size is
 * known. KeyQueue hands key presses out and then makes ImGui stop seeing them as fresh presses.
 */
#include "ui/manage/components.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <utf8proc.h>

#include "ui/fonts.h"

namespace vesk::ui {
namespace {

// Style slots take float vectors, while the palette holds packed colours.
ImVec4 to_vec4(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

// A stroke as ImGui can draw it: a width below one point becomes a one-pixel line whose alpha
// is scaled by the width, which is how such a thin line shows once anti-aliased.
Stroke drawable(Stroke s) {
  // A zero or negative width comes back unchanged, and paint_rect then draws no stroke at all,
  // since it needs a positive width.
  if (s.width <= 0) return s;
  if (s.width < 1) {
    // Example: a 0.5 stroke at alpha 255 becomes a 1-pixel line at lround(127.5) = 128.
    s.color = with_alpha(s.color, static_cast<std::uint8_t>(std::lround(alpha_of(s.color) * s.width)));
    s.width = 1;
  }
  return s;
}

// Byte offsets at which each character of `s` starts; an invalid byte is a character of its own.
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < s.size()) {
    starts.push_back(i);
    utf8proc_int32_t cp = 0;
    // utf8proc_iterate returns a negative count for an invalid sequence. Stepping one byte then
    // keeps the loop moving and makes each bad byte its own character.
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    i += n > 0 ? static_cast<std::size_t>(n) : 1;
  }
  return starts;
}

// Without bring-to-front on focus, a click cannot restack windows; apply_layer_order alone decides
// the stacking order.
constexpr ImGuiWindowFlags LAYER_FLAGS = ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings;

}  // namespace

UiContext* ui_context() {
  // Guarded because ImGui::GetIO needs a current context. Callers treat a null result as "no
  // fonts, no layers".
  if (ImGui::GetCurrentContext() == nullptr) return nullptr;
  return static_cast<UiContext*>(ImGui::GetIO().UserData);
}

// ---------------- colours ----------------

ImU32 scale_premultiplied(ImU32 c, float factor) {
  // Only the alpha is scaled, because the channels are unmultiplied. The factor is clamped, so the
  // result never exceeds the original alpha. Example: alpha 200 at factor 0.5 gives 100.
  const float a = static_cast<float>(alpha_of(c)) * std::clamp(factor, 0.0f, 1.0f);
  return with_alpha(c, static_cast<std::uint8_t>(std::lround(a)));
}

// Both modes share the accent colour; they differ in accent_soft's alpha and in every neutral.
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

// ---------------- style ----------------

ImGuiStyle window_style(bool dark) {
  // Starts from ImGui's own light or dark colours, so any slot not set below keeps ImGui's default
  // for that mode.
  ImGuiStyle s;
  if (dark) ImGui::StyleColorsDark(&s);
  else ImGui::StyleColorsLight(&s);
  const Palette p = palette(dark);

  s.ItemSpacing = ImVec2(10, 10);
  s.WindowPadding = ImVec2(16, 16);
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

  // Every ImGui border has one width (1 here), so the palette's half-point border becomes a
  // one-pixel line at half the alpha.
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

void apply_window_style(bool dark) { ImGui::GetStyle() = window_style(dark); }

OpenLook open_look(bool dark) {
  const Palette p = palette(dark);
  // Dark mode fills with the accent and uses white text; light mode fills with the separator
  // colour and uses accent text. Both get a 1-point accent stroke.
  return OpenLook{dark ? p.accent : p.separator, Stroke{1, p.accent}, dark ? WHITE : p.accent};
}

// ---------------- frames ----------------

Frame card_frame(bool dark) {
  const Palette p = palette(dark);
  // The half-point card border goes through paint_rect, which draws it as a faint one-pixel line.
  Frame f;
  f.inner = Margin::same(14);
  f.rounding = 10;
  f.stroke = Stroke{0.5f, p.border};
  f.fill = p.card_bg;
  return f;
}

void paint_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, ImU32 fill, Stroke stroke) {
  // A fully transparent fill costs no draw call. The stroke is drawn only when its drawable width
  // is positive and its colour is visible.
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
  // The layer alpha is at least 1, so a faint shadow spread over many layers does not round away
  // to nothing.
  const ImU32 layer_color = with_alpha(shadow.color, static_cast<std::uint8_t>(std::max(1.0f, std::round(step_alpha))));
  for (int i = 0; i < layers; ++i) {
    const float t = layers == 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(layers - 1);
    const float grow = shadow.spread + shadow.blur * (0.5f - t);
    const ImVec2 a(min.x + shadow.offset.x - grow, min.y + shadow.offset.y - grow);
    const ImVec2 b(max.x + shadow.offset.x + grow, max.y + shadow.offset.y + grow);
    // The corner rounding grows and shrinks with each layer so the corners stay concentric. It is
    // clamped at zero for inner layers pulled in past the rounding.
    dl->AddRectFilled(a, b, layer_color, std::max(0.0f, rounding + grow));
  }
}

FrameScope::FrameScope(const Frame& frame) : frame_(frame) {
  draw_list_ = ImGui::GetWindowDrawList();
  // Channel 1 takes the content now. Channel 0 takes the background later, in end(). Merging puts
  // the background behind the content even though it is painted afterwards.
  splitter_.Split(draw_list_, 2);
  splitter_.SetCurrentChannel(draw_list_, 1);
  start_ = ImGui::GetCursorScreenPos();
  // The content starts past both the outer and the inner left and top margins.
  ImGui::SetCursorScreenPos(ImVec2(start_.x + frame_.outer.left + frame_.inner.left,
                                   start_.y + frame_.outer.top + frame_.inner.top));
  ImGui::BeginGroup();
  open_ = true;
}

FrameScope::~FrameScope() {
  // A scope left without end() still closes its group and paints; end() does nothing the second
  // time.
  if (open_) end();
}

ImRect FrameScope::end() {
  // A repeated call returns the rectangle saved by the first call.
  if (!open_) return rect_;
  open_ = false;
  ImGui::EndGroup();
  const ImVec2 content_min(start_.x + frame_.outer.left + frame_.inner.left,
                           start_.y + frame_.outer.top + frame_.inner.top);
  // After EndGroup, the last item is the whole group, so this is the content's bottom-right
  // corner.
  const ImVec2 content_max = ImGui::GetItemRectMax();
  float width = std::max(content_max.x - content_min.x, frame_.min_content_width);
  // content_width overrides both the measured width and the minimum. Example: measured 80 with a
  // minimum of 100 gives 100; with content_width 60 it gives 60.
  if (frame_.content_width) width = *frame_.content_width;
  const float height = std::max(content_max.y - content_min.y, frame_.min_content_height);
  const ImVec2 frame_min(start_.x + frame_.outer.left, start_.y + frame_.outer.top);
  const ImVec2 frame_max(content_min.x + width + frame_.inner.right, content_min.y + height + frame_.inner.bottom);
  // Painting on channel 0 is what keeps the fill from covering the content drawn on channel 1.
  splitter_.SetCurrentChannel(draw_list_, 0);
  if (frame_.shadow) paint_shadow(draw_list_, frame_min, frame_max, frame_.rounding, *frame_.shadow);
  paint_rect(draw_list_, frame_min, frame_max, frame_.rounding, frame_.fill, frame_.stroke);
  splitter_.Merge(draw_list_);
  // The frame, outer margins included, is one item of the enclosing layout.
  ImGui::SetCursorScreenPos(start_);
  // Rewinding to the start and placing one dummy item makes the enclosing layout advance past the
  // whole frame, outer right and bottom margins included.
  ImGui::Dummy(ImVec2(frame_max.x + frame_.outer.right - start_.x, frame_max.y + frame_.outer.bottom - start_.y));
  rect_ = ImRect(frame_min, frame_max);
  return rect_;
}

// ---------------- rows ----------------

float centred_offset(float available, float item) { return std::max(0.0f, (available - item) / 2); }

void centre_vertically(float row_top, float row_height, float item_height) {
  const ImVec2 c = ImGui::GetCursorScreenPos();
  // Example: a 20-high item in a 40-high row moves down 10. An item taller than the row stays at
  // the row top, never above it.
  ImGui::SetCursorScreenPos(ImVec2(c.x, row_top + centred_offset(row_height, item_height)));
}

// ---------------- layers ----------------

bool begin_layer_window(Layer layer, const char* id, ImGuiWindowFlags flags) {
  const bool open = ImGui::Begin(id, nullptr, flags | LAYER_FLAGS);
  // The window is recorded whatever Begin returned, so even a collapsed or clipped layer window is
  // still restacked.
  if (UiContext* ctx = ui_context()) ctx->layer_windows.emplace_back(ImGui::GetCurrentWindow()->ID, layer);
  return open;
}

void end_layer_window() { ImGui::End(); }

void redraw_after(std::chrono::steady_clock::duration delay) {
  UiContext* ctx = ui_context();
  if (ctx == nullptr) return;
  // A negative delay counts as "next frame".
  delay = std::max(delay, std::chrono::steady_clock::duration::zero());
  // Only the earliest request survives. Example: requests of 500 ms and then 100 ms leave 100 ms,
  // and a spinner's zero beats both.
  if (!ctx->redraw_after || delay < *ctx->redraw_after) ctx->redraw_after = delay;
}

void begin_layers() {
  if (UiContext* ctx = ui_context()) ctx->layer_windows.clear();
}

std::optional<Layer> layer_of(ImGuiID window_id) {
  if (UiContext* ctx = ui_context()) {
    for (const auto& [id, layer] : ctx->layer_windows) {
      if (id == window_id) return layer;
    }
  }
  return std::nullopt;
}

void apply_layer_order() {
  UiContext* ctx = ui_context();
  if (ctx == nullptr) return;
  // Sorting a copy leaves the recorded list unchanged for layer_of. The stable sort keeps windows
  // of the same layer in the order they were begun.
  auto entries = ctx->layer_windows;
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& entry : entries) {
    // Each call puts the window on top, so going in ascending layer order leaves the highest
    // layer, and within it the last window begun, frontmost.
    if (ImGuiWindow* w = ImGui::FindWindowByID(entry.first)) ImGui::BringWindowToDisplayFront(w);
  }
  // ImGui's own floating windows (combo lists, context menus, tooltips) open from a layer and
  // stay above every layer.
  std::vector<ImGuiWindow*> floating;
  for (ImGuiWindow* w : GImGui->Windows) {
    // Only active top-level popups and tooltips are collected; child windows and windows not shown
    // this frame are skipped.
    if (!w->Active || (w->Flags & ImGuiWindowFlags_ChildWindow) != 0) continue;
    if ((w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0) floating.push_back(w);
  }
  // These are raised after every layer window, so they end up above all layers.
  for (ImGuiWindow* w : floating) ImGui::BringWindowToDisplayFront(w);
}

bool backdrop(Layer layer, const char* id, const char* click_id, ImU32 dim) {
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  // The backdrop is re-pinned every frame, so it follows changes in the display size.
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSize(screen, ImGuiCond_Always);
  // Zero padding, border and rounding let the dim fill and the click area cover the screen edge to
  // edge. PopStyleVar(3) below matches these three pushes.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  bool clicked = false;
  if (begin_layer_window(layer, id,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground |
                             ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing)) {
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), screen, dim);
    ImGui::SetCursorScreenPos(ImVec2(0, 0));
    // Skipped when the display has no area, because ImGui's InvisibleButton requires a non-zero
    // size.
    if (screen.x > 0 && screen.y > 0) clicked = ImGui::InvisibleButton(click_id, screen);
  }
  // Called even when Begin returned false, since ImGui requires an End after every Begin.
  end_layer_window();
  ImGui::PopStyleVar(3);
  return clicked;
}

// ---------------- text and buttons ----------------

ImFont* font_for(float size) {
  if (UiContext* ctx = ui_context(); ctx != nullptr && ctx->fonts != nullptr) {
    // The font set may have no font for the size; then the current ImGui font is used.
    if (ImFont* f = ctx->fonts->font(size)) return f;
  }
  return ImGui::GetFont();
}

ImFont* mono_font_for(float size) { return font_for(size); }

void note_text(std::string_view s, float size) {
  if (UiContext* ctx = ui_context(); ctx != nullptr && ctx->fonts != nullptr) ctx->fonts->note_text(s, size);
}

namespace {
std::string_view visible_label(const char* label) {
  // FindRenderedTextEnd stops at "##", so ID suffixes are neither shown nor measured. Example:
  // "Save##row3" gives "Save".
  const char* end = ImGui::FindRenderedTextEnd(label);
  return {label, static_cast<std::size_t>(end - label)};
}
}  // namespace

void text(std::string_view s, float size, ImU32 color, float wrap_width) {
  // Telling the font set before drawing lets it add any characters it lacks.
  note_text(s, size);
  ImGui::PushFont(font_for(size));
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  // The wrap position is in window coordinates, so adding wrap_width to the cursor wraps at that
  // width from where the text starts.
  if (wrap_width > 0) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_width);
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  if (wrap_width > 0) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

ImVec2 text_size(std::string_view s, float size, float wrap_width) {
  ImFont* f = font_for(size);
  // Measured with the font's own size. A wrap width of 0 tells ImGui not to wrap.
  return f->CalcTextSizeA(f->FontSize, FLT_MAX, wrap_width > 0 ? wrap_width : 0.0f, s.data(), s.data() + s.size());
}

ImVec2 button_size(const char* label, const ButtonLook& look) {
  const ImVec2 t = text_size(visible_label(label), look.text_size);
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  // Example: text of 40×15 with 10×6 padding gives 60×27, unless min_size is larger.
  return ImVec2(std::max(look.min_size.x, t.x + pad.x * 2), std::max(look.min_size.y, t.y + pad.y * 2));
}

bool button(const char* label, const ButtonLook& look, const Palette& palette, bool dark) {
  note_text(visible_label(label), look.text_size);
  const ImVec2 size = button_size(label, look);
  ImGui::PushFont(font_for(look.text_size));
  // Zero is taken to mean "the palette's text colour", so fully transparent black cannot be
  // requested as a text colour.
  ImGui::PushStyleColor(ImGuiCol_Text, look.text_color != 0 ? look.text_color : palette.text);
  int colors = 1;
  if (look.fill) {
    // All three states get the same fill, so a filled button does not change colour on hover or
    // press.
    ImGui::PushStyleColor(ImGuiCol_Button, *look.fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, *look.fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, *look.fill);
    colors += 3;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, look.rounding);
  // With a custom stroke, ImGui's own border is turned off and the stroke is painted over the
  // button afterwards.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, look.stroke ? 0.0f : ImGui::GetStyle().FrameBorderSize);
  const bool clicked = ImGui::Button(label, size);
  ImGui::PopStyleVar(2);
  // colors is 1 or 4, matching exactly what was pushed.
  ImGui::PopStyleColor(colors);
  ImGui::PopFont();

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  if (look.stroke) paint_rect(dl, min, max, look.rounding, TRANSPARENT, *look.stroke);
  // Drawn after the button, so the 2-point accent outline lies on top while the button is held.
  if (look.pressed_outline && ImGui::IsItemActive()) dl->AddRect(min, max, palette.accent, look.rounding, 0, 2.0f);
  if (look.hover_highlight) paint_hover_highlight(dark, *look.hover_highlight);
  return clicked;
}

void paint_hover_highlight(bool dark, float rounding) {
  if (!ImGui::IsItemHovered()) return;
  // A faint white tint in dark mode and a faint black tint in light mode, painted over the
  // finished item.
  const ImU32 tint = dark ? rgba(255, 255, 255, 15) : rgba(0, 0, 0, 10);
  ImGui::GetWindowDrawList()->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), tint, rounding);
}

bool link(const char* label, float size, ImU32 color) {
  const std::string_view shown = visible_label(label);
  note_text(shown, size);
  ImFont* f = font_for(size);
  const ImVec2 extent = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0, shown.data(), shown.data() + shown.size());
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The button is at least 1×1, so an empty label still makes a valid item. The full label, "##"
  // part included, serves as its ID.
  const bool clicked = ImGui::InvisibleButton(label, ImVec2(std::max(extent.x, 1.0f), std::max(extent.y, 1.0f)));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddText(f, f->FontSize, pos, color, shown.data(), shown.data() + shown.size());
  if (ImGui::IsItemHovered()) {
    // The underline sits one pixel above the bottom of the text's extent.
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
  // The arc's start turns at 4 radians per second. Each frame draws three quarters of a circle in
  // 24 segments.
  const float start = static_cast<float>(ImGui::GetTime()) * 4.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(centre, radius, start, start + std::numbers::pi_v<float> * 1.5f, 24);
  dl->PathStroke(color, 0, 2.0f);
  // A zero delay asks for the next frame, so the spinner keeps turning for as long as it is drawn.
  redraw_after(std::chrono::steady_clock::duration::zero());
}

// ---------------- secrets ----------------

std::string mask_secret(std::string_view s) {
  const auto starts = char_starts(s);
  // At most eight characters always gives exactly eight bullets, so a short secret's length stays
  // hidden.
  if (starts.size() <= 8) return "••••••••";
  // Cutting at character starts never splits a multi-byte character. Example: "abcdefghij" has
  // starts[4] = 4 and starts[6] = 6, giving "abcd •••• •••• ghij".
  const std::size_t head_end = starts[4];
  const std::size_t tail_begin = starts[starts.size() - 4];
  std::string out(s.substr(0, head_end));
  out += " •••• •••• ";
  out += s.substr(tail_begin);
  return out;
}

// ---------------- keys ----------------

const KeyPress* KeyQueue::find(SDL_Keycode key) const {
  // Presses are searched in arrival order, so the earliest press of the key is found first.
  for (const auto& p : presses_) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

std::optional<KeyPress> KeyQueue::take(SDL_Keycode key) {
  for (auto it = presses_.begin(); it != presses_.end(); ++it) {
    if (it->key != key) continue;
    KeyPress press = *it;
    // The press is copied before erasing it, because the iterator is invalid after the erase. The
    // copy is what gets returned.
    presses_.erase(it);
    hide_from_gui(press);
    return press;
  }
  return std::nullopt;
}

void KeyQueue::hide_from_gui(const KeyPress& press) {
  if (ImGui::GetCurrentContext() == nullptr) return;
  ImGuiIO& io = ImGui::GetIO();
  const int index = static_cast<int>(press.scancode);
  // The scancode indexes KeysDownDuration; 0 (unknown) and anything past the array are left alone.
  // A negative duration means the key is up, so that case is skipped too.
  if (index <= 0 || index >= IM_ARRAYSIZE(io.KeysDownDuration)) return;
  // A key held for a moment already: neither a fresh press nor, this frame, a repeat. Once the
  // key is up ImGui forgets it as usual; while it stays down ImGui counts on from here.
  if (io.KeysDownDuration[index] >= 0.0f) io.KeysDownDuration[index] = 1e-5f;
}

}  // namespace vesk::ui
