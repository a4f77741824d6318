// The fixture of the tests that open real windows: a private X server drawn on the software
// renderer, a fresh HOME, and the program's event loop.
#pragma once

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "platform/event_loop.h"
#include "platform/fixtures.h"
#include "support/temp_home.h"

namespace vesk::testing {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
    auto loop = platform::EventLoop::create();
    ASSERT_TRUE(loop) << loop.error().message();
    loop_ = std::move(*loop);
  }

  PrivateDisplay display_;
  TempHome home_;
  std::unique_ptr<platform::EventLoop> loop_;
};

}  // namespace vesk::testing
