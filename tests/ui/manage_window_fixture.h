// The fixture of the tests that run the real management window on the process's event loop,
// under the private X server of WindowTest: the window opened, the loop's events handed to it,
// and a step of the test after each frame it draws; and the picture of the window once its full
// fonts are in, for a person to look at (under the build directory's screenshots/ folder).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/desktop.h"
#include "support/window_shots.h"
#include "support/window_test.h"
#include "ui/manage_window.h"

namespace vesk::testing {

// Services that stay off the network and out of the desktop: no update, no leftover models, no
// settings found, no browser; the rest (the appearance among them) are the program's own.
inline ui::ManageWindowOptions offline_options() {
  ui::ManageWindowOptions o;
  o.services.check_update = [] { return ui::UpdateOutcome{std::optional<VersionInfo>{}}; };
  o.services.detect_residual_models = [] { return std::optional<ResidualModels>{}; };
  o.services.detect_current_settings = [] { return Result<std::optional<DetectedSettings>>{std::nullopt}; };
  o.services.open_url = [](std::string_view) {};
  return o;
}

class ManageWindowTest : public WindowTest {
 protected:
  using AfterFrame = std::function<bool(ui::ManageWindow&)>;

  // Opens the window and runs the loop until `after_frame` (called after every frame the window
  // draws) answers true, the window is asked to close (close_requested_, the window is gone then)
  // or `within` passes (timed_out_).
  void run_window(const LoadedConfig& config, bool first_run, ui::ManageWindowOptions options,
                  const AfterFrame& after_frame, std::chrono::seconds within = std::chrono::seconds(60)) {
    ScriptedHandler h;
    const auto deadline = std::chrono::steady_clock::now() + within;
    h.on_resumed = [&](platform::EventLoop& loop) {
      window_ = ui::open_manage_window(loop, config, first_run, std::move(options));
      if (!window_) loop.exit();
    };
    h.on_window_event = [&](platform::EventLoop& loop, platform::WindowId id, const platform::WindowEvent& e) {
      if (!window_ || id != window_->id()) return;
      if (ui::manage_window_event(*window_, loop, e)) {
        close_requested_ = true;
        window_.reset();
        loop.exit();
        return;
      }
      if (std::holds_alternative<platform::RedrawRequested>(e.kind) && after_frame(*window_)) loop.exit();
    };
    h.on_about_to_wait = [&](platform::EventLoop& loop) {
      // The tests change the window's state between frames and count frames: they keep the
      // frames coming themselves.
      if (window_) loop.request_redraw(window_->id());
      if (std::chrono::steady_clock::now() <= deadline) return;
      timed_out_ = true;
      loop.exit();
    };
    loop_->run(h);
  }

  // A step that starts once the full fonts are in: `step` then gets the frames drawn since.
  static AfterFrame once_fonts_are_in(std::function<bool(ui::ManageWindow&, std::uint64_t)> step) {
    return [step = std::move(step), ready = std::uint64_t{0}](ui::ManageWindow& w) mutable {
      if (!w.fonts().full_fonts_installed()) return false;
      if (ready == 0) ready = w.frames();
      return step(w, w.frames() - ready);
    };
  }

  // Runs the window; once its full fonts are in, `stage` sets it up, and four frames later its
  // picture is taken as `file`. True once the picture is written.
  bool picture(const LoadedConfig& config, bool first_run, ui::ManageWindowOptions options, const std::string& file,
               const std::function<void(ui::ManageApp&)>& stage) {
    bool taken = false;
    run_window(config, first_run, std::move(options), once_fonts_are_in([&](ui::ManageWindow& w, std::uint64_t frame) {
                 if (frame == 0) stage(w.app());
                 if (frame < 4) return false;
                 taken = screenshot(w.os_window(), screenshot_path(file));
                 return true;
               }));
    return taken;
  }

  std::unique_ptr<ui::ManageWindow> window_;
  bool close_requested_ = false;
  bool timed_out_ = false;
};

}  // namespace vesk::testing
