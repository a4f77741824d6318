// The display connection: SDL's process-wide hints, the video subsystem brought up on first use
// (by the first window or alert, so that a process that only lives in the tray holds no display
// connection), and the hidden 1x1 window that lets SDL truly sleep while it waits for events
// (without any window SDL polls every millisecond).
#pragma once

#include <cstdint>

#include <SDL.h>

#include "core/error.h"

namespace vesk::platform {

using WindowId = std::uint32_t;

// Sets SDL's hints once per process, before any subsystem starts: no signal handlers of SDL's own
// (SIGTERM keeps ending the process), the screen saver stays allowed, the compositor is not
// bypassed, closing the last window does not ask to quit.
void apply_sdl_hints();

// Starts the video subsystem and its hidden wake window on first use. Main thread only.
[[nodiscard]] Result<void> ensure_video();

// Whether a window opened now would be seen: an error naming why not when neither DISPLAY nor
// WAYLAND_DISPLAY is set (the video subsystem is then left alone), when video cannot start, or
// when the driver SDL chose draws nowhere (SDL falls back to "offscreen" without a display).
// Main thread only.
[[nodiscard]] Result<void> ensure_visible_display();

// Whether ensure_video has succeeded in this process.
[[nodiscard]] bool video_ready();

// The hidden wake window's id (0 before ensure_video); its events are the layer's own.
[[nodiscard]] WindowId wake_window_id();

// The window an SDL event belongs to; 0 for events of no window.
[[nodiscard]] WindowId event_window(const SDL_Event& event);

}  // namespace vesk::platform
