// The management window's look and the drawing pieces its views share: the light and dark
// palettes, the style rebuilt in every frame, the card frame, the masking of secrets, the hover
// highlight, and the helpers Dear ImGui 1.86 lacks: framed groups with margins and a shadow,
// right-to-left and centred rows, the fixed order of the window's layers, text at a size, buttons
// of a given look, a link, a spinner and the per-frame queue of key presses.
//
// The value builders (palette, window_style, card_frame, mask_secret) are pure; everything that
// draws runs on the main thread between ImGui::NewFrame and ImGui::Render.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "platform/keys.h"

namespace vesk::ui {

class FontSet;
enum class Layer : std::uint8_t;

// What the window's drawing keeps per ImGui context: its fonts and the layer windows of the
// current frame. The host (or a test) owns one per context and points io.UserData at it.
struct UiContext {
  FontSet* fonts = nullptr;
  std::vector<std::pair<ImGuiID, Layer>> layer_windows;
  // How soon what this frame drew changes by itself (a fade, an expiry, an animation); none: it
  // stays as drawn until something happens. Emptied at the start of every frame.
  std::optional<std::chrono::steady_clock::duration> redraw_after;
};
// The current context's UiContext (none when io.UserData is not set).
[[nodiscard]] UiContext* ui_context();

// ---------------- colours ----------------

// Colours are ImGui's packed colours: unmultiplied red, green, blue and alpha.
[[nodiscard]] constexpr ImU32 rgb(std::uint32_t hex) {
  return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, 0xFF);
}
[[nodiscard]] constexpr ImU32 rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return IM_COL32(r, g, b, a);
}
[[nodiscard]] constexpr std::uint8_t red_of(ImU32 c) { return static_cast<std::uint8_t>(c >> IM_COL32_R_SHIFT); }
[[nodiscard]] constexpr std::uint8_t green_of(ImU32 c) { return static_cast<std::uint8_t>(c >> IM_COL32_G_SHIFT); }
[[nodiscard]] constexpr std::uint8_t blue_of(ImU32 c) { return static_cast<std::uint8_t>(c >> IM_COL32_B_SHIFT); }
[[nodiscard]] constexpr std::uint8_t alpha_of(ImU32 c) { return static_cast<std::uint8_t>(c >> IM_COL32_A_SHIFT); }
// The same red, green and blue with another alpha.
[[nodiscard]] constexpr ImU32 with_alpha(ImU32 c, std::uint8_t a) {
  return (c & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a) << IM_COL32_A_SHIFT);
}
// A colour whose four premultiplied channels are all multiplied by `factor` (0..1): in
// unmultiplied terms the same red, green and blue at `factor` times the alpha.
[[nodiscard]] ImU32 scale_premultiplied(ImU32 c, float factor);

inline constexpr ImU32 WHITE = rgb(0xFFFFFF);
inline constexpr ImU32 TRANSPARENT = rgba(0, 0, 0, 0);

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

// ---------------- style ----------------

// Text sizes of the window's style; views ask for other sizes by number.
inline constexpr float TEXT_HEADING = 14;
inline constexpr float TEXT_BODY = 13;
inline constexpr float TEXT_BUTTON = 13;
inline constexpr float TEXT_SMALL = 11;

// Corner rounding of every interactive widget.
inline constexpr float WIDGET_ROUNDING = 6;

// The window's style: ImGui's light or dark colours with the palette's in place, the window's
// spacing and roundings. ImGui draws every border with one width; the palette's half-point
// strokes are drawn as one-pixel lines at half the alpha, as a 0.5 stroke looks.
[[nodiscard]] ImGuiStyle window_style(bool dark);
// Makes window_style the current context's style (once per frame, before anything is laid out).
void apply_window_style(bool dark);

// ---------------- frames ----------------

struct Margin {
  float left = 0;
  float right = 0;
  float top = 0;
  float bottom = 0;
  [[nodiscard]] static constexpr Margin same(float m) { return {m, m, m, m}; }
  [[nodiscard]] static constexpr Margin symmetric(float x, float y) { return {x, x, y, y}; }
  bool operator==(const Margin&) const = default;
};

struct Stroke {
  float width = 0;
  ImU32 color = TRANSPARENT;
  bool operator==(const Stroke&) const = default;
};

// A widget in the open state (a combo box while its list is shown): its fill, a 1-point accent
// stroke and its text colour. ImGui has no such state of its own; the widgets that open
// something draw it.
struct OpenLook {
  ImU32 fill;
  Stroke stroke;
  ImU32 text;
};
[[nodiscard]] OpenLook open_look(bool dark);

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
// Paints a soft shadow behind the rectangle.
void paint_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, const Shadow& shadow);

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

// ---------------- frames to come ----------------

// Tells the host that what this frame shows changes by itself after `delay` (zero: at the next
// frame, as an animation does); the earliest of a frame's asks holds.
void redraw_after(std::chrono::steady_clock::duration delay);

// ---------------- layers ----------------

// The window's layers, bottom to top. Each frame ends with the layers' windows put in this order
// (ImGui's popups and tooltips stay above them), so that a click always lands on the topmost layer.
enum class Layer : std::uint8_t { Panel = 0, SheetBackdrop = 1, Sheet = 2, Banners = 3, DialogBackdrop = 4, Dialog = 5 };

// Begins an ImGui window of a layer (the flags are added to those every layer window has: no
// bring-to-front on focus, no saved settings). Always pair with end_layer_window.
bool begin_layer_window(Layer layer, const char* id, ImGuiWindowFlags flags);
void end_layer_window();
// Forgets last frame's layer windows; called at the start of every frame.
void begin_layers();
// Puts this frame's layer windows in layer order; called once, right before ImGui::Render.
void apply_layer_order();
// The layer of an ImGui window begun this frame through begin_layer_window, if any.
[[nodiscard]] std::optional<Layer> layer_of(ImGuiID window_id);

// A full-screen window of a layer that dims everything below and swallows every click on it,
// sensed under `click_id`. Returns whether it was clicked in this frame.
bool backdrop(Layer layer, const char* id, const char* click_id, ImU32 dim);

// ---------------- text and buttons ----------------

// The current context's font for a text size (the built-in font until the full fonts are in).
[[nodiscard]] ImFont* font_for(float size);
// The monospaced font of a size; the CJK face stands first in that family as in the proportional
// one, so the two are the same font.
[[nodiscard]] ImFont* mono_font_for(float size);

// Tells the window's fonts that a text is shown at a size, so that a character no bake has yet
// is added. The helpers below do it themselves; call it for text that ImGui's own widgets show
// (the contents of an input field).
void note_text(std::string_view s, float size);

// Text at a size and colour; `wrap_width` > 0 wraps at that width.
void text(std::string_view s, float size, ImU32 color, float wrap_width = 0);
// The size a text takes at a font size.
[[nodiscard]] ImVec2 text_size(std::string_view s, float size, float wrap_width = 0);

struct ButtonLook {
  float text_size = TEXT_BUTTON;
  ImU32 text_color = 0;                   // 0: the palette's text colour
  std::optional<ImU32> fill;              // none: the style's button fill (hovered, pressed)
  std::optional<Stroke> stroke;           // none: the style's frame border
  float rounding = WIDGET_ROUNDING;
  ImVec2 min_size{0, 0};
  std::optional<float> hover_highlight;   // rounding of the hover tint, none: no tint
  bool pressed_outline = true;            // 2-point accent outline while pressed
};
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

// ---------------- secrets ----------------

// Eight bullets for a secret of at most eight characters, else its first four characters,
// " •••• •••• " and its last four. Counts Unicode scalar values (an invalid byte counts one).
[[nodiscard]] std::string mask_secret(std::string_view s);

// ---------------- keys ----------------

// One key press of a frame, from the window's keyboard events (auto-repeats included).
struct KeyPress {
  SDL_Keycode key = SDLK_UNKNOWN;
  SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
  bool repeat = false;
  platform::Modifiers modifiers;
};

// The presses of one frame in arrival order. ImGui 1.86 only keeps which keys are down, so a press
// and its release within one frame would be lost there; this queue keeps every press. Taking a
// press removes it from the queue and hides it from ImGui's widgets for the rest of the frame.
class KeyQueue {
 public:
  void push(const KeyPress& press) { presses_.push_back(press); }
  void clear() { presses_.clear(); }
  [[nodiscard]] const std::vector<KeyPress>& presses() const { return presses_; }
  [[nodiscard]] bool empty() const { return presses_.empty(); }

  // The first press of the key still in the queue.
  [[nodiscard]] const KeyPress* find(SDL_Keycode key) const;
  // Takes the first press of the key out of the frame's input.
  std::optional<KeyPress> take(SDL_Keycode key);
  // Hides a press from ImGui without touching the queue (for a press found and kept).
  static void hide_from_gui(const KeyPress& press);

 private:
  std::vector<KeyPress> presses_;
};

}  // namespace vesk::ui
