// What the management window's drawing keeps per ImGui context: its fonts, the labels cut to
// their places, the layer windows of the current frame and how soon the frame asks to be drawn
// again. The host (or a test) owns one
// per context and points io.UserData at it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <imgui.h>

#include "ui/manage/label_cuts.h"

namespace vesk::ui {

class FontSet;
enum class Layer : std::uint8_t;

struct UiContext {
  FontSet* fonts = nullptr;
  LabelCuts labels;
  std::vector<std::pair<ImGuiID, Layer>> layer_windows;
  // How soon what this frame drew changes by itself (a fade, an expiry, an animation); none: it
  // stays as drawn until something happens. Emptied at the start of every frame.
  std::optional<std::chrono::steady_clock::duration> redraw_after;
  // The same for what runs out alone (a banner's expiry and fade, a notice's expiry): the frames
  // a window draws also while another window has the keyboard focus. Emptied with the other.
  std::optional<std::chrono::steady_clock::duration> expiry_after;
};
// The current context's UiContext (none when io.UserData is not set).
[[nodiscard]] UiContext* ui_context();

// Tells the host that what this frame shows changes by itself after `delay` (zero: at the next
// frame, as an animation does); the earliest of a frame's asks holds.
void redraw_after(std::chrono::steady_clock::duration delay);
// The same for something that runs out after `delay` (zero: it fades with every frame), which
// would stay on the screen after its time while nobody works in the window.
void redraw_at_expiry(std::chrono::steady_clock::duration delay);

}  // namespace vesk::ui
