/*
 * Watches a private X display for requests to iconify windows. The constructor opens a second
 * connection to the display, separate from SDL's, and listens for substructure events on the root
 * window; a failed open leaves ok() false. wait_for reads that connection's events into a set of
 * window ids. The set only grows and persists across calls. x_window_of gives the ids a test
 * compares against that set. Call wait_for only when ok() holds, because it uses the display
 * without checking it.
 */
#include "support/iconify_watch.h"

#include <algorithm>
#include <chrono>

#include <poll.h>

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vesk::testing {

unsigned long x_window_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // Returns 0 for a null window, a failed query, or a video backend other than X11, so such a
  // window can never match an entry in the iconified set.
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

struct IconifyWatch::State {
  Display* display = nullptr;
  Atom change_state = 0;
  std::set<unsigned long> iconified;
};

IconifyWatch::IconifyWatch() : state_(std::make_unique<State>()) {
  state_->display = XOpenDisplay(nullptr);
  if (state_->display == nullptr) return;
  state_->change_state = XInternAtom(state_->display, "WM_CHANGE_STATE", False);
  // The request goes to the root window with the substructure masks: listening suffices.
  XSelectInput(state_->display, DefaultRootWindow(state_->display), SubstructureNotifyMask);
  XSync(state_->display, False);
}

IconifyWatch::~IconifyWatch() {
  if (state_->display != nullptr) XCloseDisplay(state_->display);
}

bool IconifyWatch::ok() const { return state_->display != nullptr; }

std::set<unsigned long> IconifyWatch::wait_for(const std::set<unsigned long>& wanted) {
  State& s = *state_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    while (XPending(s.display) > 0) {
      XEvent e;
      XNextEvent(s.display, &e);
      // Only IconicState in the first data word counts. A WM_CHANGE_STATE message with any other
      // state is read and dropped.
      if (e.type == ClientMessage && e.xclient.message_type == s.change_state && e.xclient.data.l[0] == IconicState) {
        s.iconified.insert(e.xclient.window);
      }
    }
    // Checked after every drain: XPending may already have read the last message off the socket,
    // and then nothing wakes the poll below.
    if (std::includes(s.iconified.begin(), s.iconified.end(), wanted.begin(), wanted.end())) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{ConnectionNumber(s.display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
  // On timeout, the result lacks some of `wanted`. The caller finds out by comparing the result
  // with what it asked for.
  return s.iconified;
}

}  // namespace vesk::testing
