// The fixture of the tests that open real windows: the process's private X server drawn on the
// software renderer, windows at scale 1, its event loop, the light appearance unless the test asks
// for the dark one, and a fresh HOME.
#pragma once

#include <cstdlib>

#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/event_loop.h"
#include "support/desktop.h"
#include "support/temp_home.h"

namespace vesk::testing {

// A press or a release of the primary button at a point of a window (in SDL's window units),
// pushed as the X server's would arrive.
inline void push_primary_button(platform::WindowId window, bool pressed, int x, int y) {
  SDL_Event e{};
  e.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = window;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = pressed ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // Windows open at scale 1 unless a test sets the desktop's scale itself.
    ::unsetenv("GDK_SCALE");
    ASSERT_TRUE(test_display().ok()) << "Xvfb did not start";
    ASSERT_TRUE(use_appearance(false)) << "the light appearance was not taken in";
    loop_ = test_event_loop();
    ASSERT_NE(loop_, nullptr) << "no event loop";
  }

  TempHome home_;
  platform::EventLoop* loop_ = nullptr;
};

}  // namespace vesk::testing
