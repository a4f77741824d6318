// The management window's layers, bottom to top, and the windows that belong to them. Each frame
// ends with the layers' windows put in this order (ImGui's popups and tooltips stay above them),
// so that a click always lands on the topmost layer. Main thread, between ImGui::NewFrame and
// ImGui::Render.
#pragma once

#include <cstdint>
#include <optional>

#include <imgui.h>

namespace vesk::ui {

enum class Layer : std::uint8_t {
  Panel = 0,
  SheetBackdrop = 1,
  Sheet = 2,
  Banners = 3,
  DialogBackdrop = 4,
  Dialog = 5
};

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

}  // namespace vesk::ui
