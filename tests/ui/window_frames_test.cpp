// When the real window draws, under a private X server (software OpenGL), driven as the shell
// drives it: once it has settled it draws nothing more, fonts that arrive are installed and drawn
// without any event, an input event is drawn in the turn it arrives (or the next, on the frame
// grid), and a fading banner keeps the frames coming until it is gone, also while another window
// has the keyboard focus.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/profiles_store.h"
#include "headless.h"
#include "manage_window_fixture.h"
#include "platform/event_loop.h"
#include "platform/main_queue.h"
#include "support/iconify_watch.h"
#include "support/x_display.h"
#include "ui/manage/banners.h"
#include "ui/manage_window.h"
#include "ui/poll_cadence.h"

namespace vesk::testing {
namespace {

using namespace std::chrono_literals;
using namespace ui;
using platform::EventLoop;

// The mouse id of the movements the tests push.
constexpr Uint32 PUSHED_MOUSE = 0x7E57;

// Off the network, in the light appearance: nothing from outside asks for a frame.
ManageWindowOptions offline_light() {
  ManageWindowOptions o = offline_options();
  o.services.is_dark_mode = [] { return false; };
  return o;
}

class WindowFramesTest : public ManageWindowTest {
 protected:
  // Runs the loop with the window as the shell does (the window's step at the end of every
  // turn) and calls `step` after it, once per turn, until it answers true. The loop wakes by
  // itself only for the time-out.
  void run(const std::function<bool(ManageWindow&, EventLoop&)>& step) {
    ScriptedHandler h;
    const auto deadline = loop_->now() + 60s;
    h.on_resumed = [&](EventLoop& loop) {
      window_ =
          open_manage_window(loop, config_of({make_profile("p1", "工作用 Claude")}, "p1"), false, offline_light());
      if (!window_) loop.exit();
    };
    h.on_window_event = [&](EventLoop& loop, platform::WindowId id, const platform::WindowEvent& e) {
      if (!window_ || id != window_->id()) return;
      if (e.raw && e.raw->type == SDL_MOUSEMOTION && e.raw->motion.which == PUSHED_MOUSE) input_turn_ = turns_;
      const bool frame = std::holds_alternative<platform::RedrawRequested>(e.kind);
      manage_window_event(*window_, loop, e);
      if (frame) {
        frame_turns_.push_back(turns_);
        if (after_frame_) after_frame_(*window_);
      } else if (after_event_) {
        after_event_(*window_, e);
      }
    };
    h.on_about_to_wait = [&](EventLoop& loop) {
      if (window_) manage_window_before_wait(*window_, loop, check_files_());
      ++turns_;
      if (!window_ || loop.now() >= deadline) {
        timed_out_ = window_ != nullptr;
        loop.exit();
        return;
      }
      loop.wake_at(deadline);
      if (step(*window_, loop)) loop.exit();
    };
    loop_->run(h);
  }

  // The window has its fonts, has taken its jobs' answers and asks for no frame, now or later.
  static bool settled(ManageWindow& w, const EventLoop& loop) {
    const ManageApp& app = w.app();
    return w.fonts().full_fonts_installed() && !app.update_rx && !app.residue_rx && !app.migration_rx &&
           !loop.redraw_pending() && !loop.redraw_deadline(w.id());
  }

  static void push_mouse_movement(platform::WindowId id) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.which = PUSHED_MOUSE;
    e.motion.x = 120;
    e.motion.y = 80;
    e.motion.xrel = 1;
    SDL_PushEvent(&e);
  }

  std::uint64_t turns_ = 0;
  std::vector<std::uint64_t> frame_turns_;
  std::optional<std::uint64_t> input_turn_;
  std::function<void(ManageWindow&)> after_frame_;
  // Right after the window has handled an event that is no frame, before the turn goes on.
  std::function<void(ManageWindow&, const platform::WindowEvent&)> after_event_;
  // Whether a turn runs the outside-change checks, as the shell's cadence decides.
  std::function<bool()> check_files_ = [] { return false; };
};

TEST_F(WindowFramesTest, AnOpenWindowDrawsNoFrameOnceItHasSettled) {
  std::optional<std::uint64_t> settled_frames;
  int quiet_turns = 0;
  run([&](ManageWindow& w, EventLoop& loop) {
    if (!settled(w, loop)) return false;
    if (!settled_frames) settled_frames = w.frames();
    // Turns in which nothing concerns the window.
    if (++quiet_turns == 5) return true;
    platform::main_queue::post([] {});
    return false;
  });
  ASSERT_FALSE(timed_out_) << "the fonts' arrival did not wake the loop, or the window never settled";
  ASSERT_TRUE(settled_frames);
  EXPECT_EQ(window_->frames(), *settled_frames);
  EXPECT_GE(*settled_frames, 2u) << "the opening, then the frames with the fonts";
}

TEST_F(WindowFramesTest, AnInputEventIsDrawnAtOnceAndTheWindowSettlesAgain) {
  std::uint64_t frames_before = 0;
  bool pushed = false;
  run([&](ManageWindow& w, EventLoop& loop) {
    if (!pushed) {
      if (!settled(w, loop)) return false;
      frames_before = w.frames();
      push_mouse_movement(w.id());
      pushed = true;
      return false;
    }
    return input_turn_ && settled(w, loop);
  });
  ASSERT_FALSE(timed_out_);
  ASSERT_TRUE(input_turn_);
  std::vector<std::uint64_t> after;
  for (const std::uint64_t t : frame_turns_) {
    if (t >= *input_turn_) after.push_back(t);
  }
  ASSERT_FALSE(after.empty());
  EXPECT_LE(after.front(), *input_turn_ + 1) << "in the event's turn, or the next one when the frame grid holds it";
  EXPECT_GE(window_->frames() - frames_before, 3u) << "frames to settle hover and press states";
}

TEST_F(WindowFramesTest, FramesThatShowWhatTheWindowShowsAreNotPainted) {
  std::uint64_t frames_before = 0;
  std::uint64_t painted_before = 0;
  bool pushed = false;
  run([&](ManageWindow& w, EventLoop& loop) {
    if (!pushed) {
      if (!settled(w, loop)) return false;
      frames_before = w.frames();
      painted_before = w.painted();
      // The pointer stays where it is: nothing it shows changes.
      push_mouse_movement(w.id());
      pushed = true;
      return false;
    }
    return input_turn_ && settled(w, loop);
  });
  ASSERT_FALSE(timed_out_);
  EXPECT_GE(window_->frames() - frames_before, 3u) << "frames to settle hover and press states";
  EXPECT_EQ(window_->painted(), painted_before);
}

// A window laid over the management window and taken away again: what it covered shows the
// window's own picture as soon as the window hears of it, before any frame is drawn.
TEST_F(WindowFramesTest, AnExposedPartShowsTheLastPictureAtOnce) {
  constexpr std::uint32_t RED = 0xFF0000;
  std::optional<std::uint32_t> picture;
  bool covered = false;
  bool exposed = false;
  std::optional<bool> shown_at_once;
  unsigned long x_window = 0;
  after_event_ = [&](ManageWindow&, const platform::WindowEvent& e) {
    if (!exposed || shown_at_once || !e.raw || e.raw->type != SDL_WINDOWEVENT ||
        e.raw->window.event != SDL_WINDOWEVENT_EXPOSED) {
      return;
    }
    // The loop waits here: no frame can be drawn meanwhile.
    shown_at_once = eventually([&] { return colour_at(x_window, 40, 40) == picture; }, 5s);
  };
  run([&](ManageWindow& w, EventLoop& loop) {
    if (!covered) {
      if (!settled(w, loop)) return false;
      x_window = x_window_of(w.os_window());
      picture = colour_at(x_window, 40, 40);
      const auto where = screen_rect(x_window);
      if (!picture || !where) return true;
      {
        const Cover cover(ScreenRect{where->x + 20, where->y + 20, 60, 60}, RED);
        EXPECT_TRUE(cover.ok());
        EXPECT_TRUE(eventually([&] { return screen_colour_at(where->x + 40, where->y + 40) == RED; }, 5s))
            << "the cover never showed";
      }
      covered = true;
      exposed = true;
      return false;
    }
    return shown_at_once.has_value() && settled(w, loop);
  });
  ASSERT_FALSE(timed_out_) << "no exposure came";
  ASSERT_TRUE(picture);
  EXPECT_NE(*picture, RED);
  EXPECT_EQ(shown_at_once, true) << "what the cover left stayed until a frame";
}

// Where the keyboard focus is while a banner fades.
struct FocusCase {
  const char* name;
  bool elsewhere;  // on a window of its own that the test opens
};

void PrintTo(const FocusCase& c, std::ostream* os) { *os << c.name; }

class FadingBanner : public WindowFramesTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FadingBanner, KeepsFramesComingUntilItIsGoneThenTheWindowSleeps) {
  FakeClock clock;
  SDL_Window* other = nullptr;
  bool pushed = false;
  bool waited_for_the_fade = false;
  bool focus_as_asked = true;
  std::optional<std::uint64_t> fade_began_at;
  std::uint64_t frames_while_fading = 0;
  after_frame_ = [&](ManageWindow& w) {
    if (pushed && window_presence(w.os_window()).focused == GetParam().elsewhere) focus_as_asked = false;
    if (!fade_began_at) return;
    // Fading frames follow one another with no event: the clock moves on with each of them.
    if (!w.app().banners.empty()) ++frames_while_fading;
    clock.advance(0.05);
  };
  run([&](ManageWindow& w, EventLoop& loop) {
    if (!pushed) {
      if (!settled(w, loop)) return false;
      if (GetParam().elsewhere && other == nullptr) {
        other = SDL_CreateWindow("other", 0, 0, 120, 80, SDL_WINDOW_SHOWN);
        if (other == nullptr || SDL_SetWindowInputFocus(other) != 0) return true;
      }
      // The window knows where the focus is (and has drawn that) before the banner comes.
      if (window_presence(w.os_window()).focused == GetParam().elsewhere) return false;
      clock.install(w.app().clock);
      Banner b = banner_success(w.app().clock, "已保存");
      b.duration = 0.5f;  // its fade begins at 0.2 s
      push_banner(w.app(), b);
      request_frames(w, loop);
      pushed = true;
      return false;
    }
    if (!fade_began_at && !loop.redraw_pending() && loop.redraw_deadline(w.id())) {
      // Settled on the banner: the one moment left is its fade's; it has come on the window's
      // clock when the loop's deadline arrives.
      waited_for_the_fade = true;
      clock.advance(0.3);
      fade_began_at = w.frames();
      return false;
    }
    return fade_began_at && w.app().banners.empty() && settled(w, loop);
  });
  if (other != nullptr) SDL_DestroyWindow(other);
  ASSERT_TRUE(pushed) << "the other window did not take the focus";
  ASSERT_FALSE(timed_out_);
  EXPECT_TRUE(focus_as_asked) << "the focus moved while the banner was up";
  EXPECT_TRUE(waited_for_the_fade);
  EXPECT_GE(frames_while_fading, 3u) << "one frame after another while the banner fades";
  EXPECT_TRUE(window_->app().banners.empty());
}

INSTANTIATE_TEST_SUITE_P(Focus, FadingBanner,
                         ::testing::Values(FocusCase{"WithTheFocus", false},
                                           FocusCase{"WhileAnotherWindowHasTheFocus", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(WindowFramesTest, AnOutsideChangeOfTheProfilesIsDrawnAtTheNextFileCheckWithoutInput) {
  PollCadence::Clock::time_point now{};
  PollCadence checks(OUTSIDE_CHANGE_INTERVAL, [&] { return now; });
  check_files_ = [&] { return checks.take(); };
  enum class Phase { Settling, Edited, Checked } phase = Phase::Settling;
  std::uint64_t frames_at_edit = 0;
  bool before_the_check_as_it_was = false;
  run([&](ManageWindow& w, EventLoop& loop) {
    switch (phase) {
      case Phase::Settling:
        if (!settled(w, loop)) return false;
        EXPECT_TRUE(
            save_config(Config{{make_profile("p1", "改名的档案"), make_profile("p2", "外部添加的档案")}, "p1"}));
        frames_at_edit = w.frames();
        phase = Phase::Edited;
        now += 100ms;
        platform::main_queue::post([] {});  // a turn that is no input
        return false;
      case Phase::Edited:
        // That turn came before the check was due.
        before_the_check_as_it_was = w.app().config.profiles.size() == 1 && !loop.redraw_pending();
        phase = Phase::Checked;
        now += OUTSIDE_CHANGE_INTERVAL;
        platform::main_queue::post([] {});
        return false;
      case Phase::Checked: return w.app().config.profiles.size() == 2 && settled(w, loop);
    }
    return true;
  });
  ASSERT_FALSE(timed_out_) << "the change was not taken, or its frames never came";
  EXPECT_TRUE(before_the_check_as_it_was);
  EXPECT_EQ(window_->app().config.profiles[0].name, "改名的档案");
  EXPECT_GT(window_->frames(), frames_at_edit) << "drawn without any input";
}

}  // namespace
}  // namespace vesk::testing
