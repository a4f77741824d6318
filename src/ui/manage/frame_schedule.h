// When the management window draws its next frame. After an input or another change a few frames
// settle ImGui's hover, press and focus states; then frames follow one another while each one
// differs from the one before or ImGui wants another (a mouse button held, a window measured
// hidden); else the window sleeps until the moment its views named (a banner's fade, a notice's
// expiry, a spinner) or the text cursor blinks. A window that is minimised or hidden (or whose
// display is 0 x 0) draws nothing at all; one without the keyboard focus draws, of the timed
// frames, those of what runs out (a banner's expiry and fade, a notice's expiry), no animation
// or blink, and no endless run of differing ones. Main thread, with the window's ImGui context
// current.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

struct ImDrawData;

namespace vesk::ui {

struct UiContext;

// What the desktop says of the window.
struct WindowPresence {
  bool shown = true;  // neither minimised nor hidden
  bool focused = true;
};

// What the window asks of the loop after a frame: a frame at once, else one after a while, else
// none until an event.
struct NextFrame {
  bool at_once = false;
  std::optional<std::chrono::steady_clock::duration> after;
  bool operator==(const NextFrame&) const = default;
};

// Frames drawn after a change whatever they show: a click is pressed in one frame and released in
// the next, what it opens is drawn in the one after, and the mouse cursor a frame asks for is
// applied when the next one begins.
inline constexpr int SETTLE_FRAMES = 3;

class FrameSchedule {
 public:
  // Something the window shows changed: a few frames to settle. Whether to ask for a frame now:
  // not while the window is not shown (the event that shows it again asks then).
  bool change(WindowPresence presence);

  // Whether a frame that drew this (frame_fingerprint) shows what the last one drew.
  [[nodiscard]] bool shows(std::size_t fingerprint) const { return fingerprint == drawn_fingerprint_; }

  // Right after a frame: what it drew (frame_fingerprint), whether `input_waiting` (key events
  // held for a coming frame), and the moments the views named in it (UiContext's redraw_after and
  // expiry_after).
  NextFrame after_frame(std::size_t fingerprint, bool input_waiting, WindowPresence presence, const UiContext& views);

 private:
  int settle_frames_ = SETTLE_FRAMES;
  std::size_t drawn_fingerprint_ = 0;
  // Frames in a row that differed from the one before.
  int differing_ = 0;
};

// What a frame put on the screen: its draw lists (vertices, indices, clip rectangles, textures)
// and the mouse cursor it asked for.
[[nodiscard]] std::size_t frame_fingerprint(const ImDrawData* draw_data);

// The field being edited shows its text cursor again from now (when the window gets the focus
// back).
void restart_cursor_blink();

}  // namespace vesk::ui
