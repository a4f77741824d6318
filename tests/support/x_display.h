// What an X server shows, read by the tests the way a person would look at it: the windows on
// the screen by their title, which one has the focus, the colour of a point of one and where a
// colour shows in it; a window laid over others, and a window manager. Each call opens its own
// connection to the display DISPLAY names; X11's own headers stay inside the implementation.
// Another process paints the screen in its own time, and no event says when: eventually() asks
// again until the answer is yes or the time is up.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk::testing {

// The top-level windows on the screen (mapped and viewable) whose title is `title`.
[[nodiscard]] std::vector<unsigned long> windows_titled(const std::string& title);

// The colour (0xRRGGBB) at a point of the window as the server shows it (on a 24-bit screen, as
// the tests' Xvfb has); none when it cannot be read.
[[nodiscard]] std::optional<std::uint32_t> colour_at(unsigned long window, int x, int y);

// The viewable window whose title is `title`, also inside the frame a window manager puts around
// a window (searched two levels below the root); none when there is none.
[[nodiscard]] std::optional<unsigned long> client_window_titled(const std::string& title);

// Whether the window has the keyboard focus.
[[nodiscard]] bool has_focus(unsigned long window);

// Whether a window manager has taken the screen (it names itself on the root window).
[[nodiscard]] bool window_manager_running();

// The window manager openbox on the display DISPLAY names while this lives (with its default
// settings: HOME is the test's); ok() once it has taken the screen.
class WindowManager {
 public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  [[nodiscard]] bool ok() const { return running_; }

 private:
  int pid_ = -1;
  bool running_ = false;
};

// A point in a window's coordinates.
struct Point {
  int x = 0;
  int y = 0;
};

// The middle of the first run (top to bottom, left to right) of at least `length` pixels in a row
// of the window whose colour is within `tolerance` of `colour` in each channel; none when the
// window shows no such run.
[[nodiscard]] std::optional<Point> find_colour_run(unsigned long window, std::uint32_t colour, int tolerance,
                                                   int length);

// The colour (0xRRGGBB) at a point of the screen (root coordinates), whichever window shows it.
[[nodiscard]] std::optional<std::uint32_t> screen_colour_at(int x, int y);

// A window's place on the screen (root coordinates) and size.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  [[nodiscard]] bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// Where the window lies on the screen; none when it cannot be read.
[[nodiscard]] std::optional<ScreenRect> screen_rect(unsigned long window);

// Moves a top-level window on the screen (as a person drags it); false when the server refused.
bool move_window(unsigned long window, int x, int y);

// A window of one colour laid over a part of the screen (root coordinates) while this lives, as
// another program's window or menu would be; once it goes, what it covered is exposed. Its own
// connection stays open meanwhile.
class Cover {
 public:
  Cover(const ScreenRect& where, std::uint32_t colour);
  ~Cover();
  Cover(const Cover&) = delete;
  Cover& operator=(const Cover&) = delete;

  [[nodiscard]] bool ok() const { return window_ != 0; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

// The screen's X resources (the RESOURCE_MANAGER property of its root window, which xrdb writes
// and a desktop set to 200 % fills with "Xft.dpi:\t192") set to `text` while this lives; what was
// there before, or nothing, comes back afterwards.
class XResources {
 public:
  explicit XResources(const std::string& text);
  ~XResources();
  XResources(const XResources&) = delete;
  XResources& operator=(const XResources&) = delete;

 private:
  std::optional<std::string> previous_;
};

// True once `holds` answers true, asked every 20 ms; false when it never did within the time.
template <class Condition>
bool eventually(Condition holds, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vesk::testing
