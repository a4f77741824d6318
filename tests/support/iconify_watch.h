// Plays the part of a window manager on the tests' private X server: notes the windows that
// programs ask to iconify (the ICCCM WM_CHANGE_STATE message sent to the root window), which no
// one acts on without a window manager. X11's own headers stay inside the implementation.
#pragma once

#include <memory>
#include <set>

#include <SDL.h>

namespace vesk::testing {

// The X window of an SDL window; 0 when it has none.
[[nodiscard]] unsigned long x_window_of(SDL_Window* window);

class IconifyWatch {
 public:
  // Connects to the display DISPLAY names and starts listening.
  IconifyWatch();
  ~IconifyWatch();
  IconifyWatch(const IconifyWatch&) = delete;
  IconifyWatch& operator=(const IconifyWatch&) = delete;

  [[nodiscard]] bool ok() const;
  // The windows asked to be iconified so far, waiting until all of `wanted` were or 30 s passed.
  std::set<unsigned long> wait_for(const std::set<unsigned long>& wanted);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vesk::testing
