// The management window's key presses of one frame, kept in arrival order, and the taking of a
// press out of the frame's input. Main thread.
#pragma once

#include <optional>
#include <vector>

#include <SDL.h>

#include "platform/keys.h"

namespace vesk::ui {

// One key press of a frame, from the window's keyboard events (auto-repeats included).
struct KeyPress {
  SDL_Keycode key = SDLK_UNKNOWN;
  SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
  bool repeat = false;
  platform::Modifiers modifiers;
};

// The press an SDL key event makes.
[[nodiscard]] KeyPress key_press_of(const SDL_KeyboardEvent& event);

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
