// The keyboard's way into a window's Dear ImGui context. ImGui 1.86 reads which keys are down
// once a frame, so a press and its release that arrive between two frames would never be seen,
// and the input translator takes the modifiers from SDL's state when the event is handled (which
// is already past a quick Ctrl+V's release), not from the event. The feed writes each key event
// into the context itself, with the modifiers the event carries, and lets a key change at most
// once a frame: an event that would change a key a second time waits for the next frame, and so
// does every key or text event behind it, so that the fields see them in the order they came.
// Each press is handed on to `on_press` as it goes in, so that the window's own shortcuts see it in
// the same frame as the fields. Main thread, with the window's ImGui context current.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <SDL.h>

namespace vesk::platform {

class KeyFeed {
 public:
  using PressListener = std::function<void(const SDL_KeyboardEvent& press)>;
  void set_press_listener(PressListener listener) { on_press_ = std::move(listener); }

  // Whether the feed takes this event (key presses and releases, typed text).
  [[nodiscard]] static bool takes(const SDL_Event& event);
  // Writes the event into the context now, or keeps it for a coming frame.
  void push(const SDL_Event& event);
  // Before a frame begins: what waited goes in, as far as one change per key allows.
  void begin_frame();
  // Events still waiting: the window needs another frame for them.
  [[nodiscard]] bool waiting() const { return !waiting_.empty(); }

 private:
  // Writes the event unless it would change a key a second time in this frame.
  bool apply(const SDL_Event& event);

  PressListener on_press_;
  std::deque<SDL_Event> waiting_;
  // The keys changed since the last frame began, which the next frame is the first to see.
  std::vector<SDL_Scancode> changed_;
};

}  // namespace vesk::platform
