// The fixture of the tests that open real windows: the process's private X server drawn on the
// software renderer, windows at scale 1, its event loop, the light appearance unless the test asks
// for the dark one, and a fresh HOME.
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/event_loop.h"
#include "support/desktop.h"
#include "support/temp_home.h"

namespace vesk::testing {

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
