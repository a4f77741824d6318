// When the management window asks for frames, in headless frames driven as the event loop would
// deliver them over simulated time: nothing at all while it is minimised (ImGui's display 0 x 0)
// or hidden; while it has no keyboard focus, no animation or blink but a banner's fade and
// expiry on time; and frames again on restore and focus.
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "headless.h"
#include "support/temp_home.h"
#include "ui/manage/banners.h"
#include "ui/manage/form.h"
#include "ui/manage/frame_schedule.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/ui_context.h"

namespace vesk::testing {
namespace {

using namespace std::chrono_literals;
using namespace ui;
using Duration = std::chrono::steady_clock::duration;

constexpr WindowPresence SHOWN{true, true};

class FrameScheduleTest : public ::testing::Test {
 protected:
  FrameScheduleTest()
      : app(ManageApp::create(config_of({make_profile("p1", "工作用 Claude")}, "p1"), false, world.services())) {
    clock.install(app.clock);
  }

  // The new-profile sheet with its name field being edited: its text cursor blinks.
  void edit_the_name_field() {
    open_new_profile_form(app);
    gui.frames(app, 3);
    ASSERT_TRUE(gui.click_sheet_widget(app, {"edit_form_grid", "##name"}));
    ASSERT_NE(GImGui->ActiveId, 0u);
    next = NextFrame{true, std::nullopt};
  }

  // One frame `step` after the last, then what the schedule asks for.
  void frame(Duration step, WindowPresence presence) {
    const float seconds = std::chrono::duration<float>(step).count();
    gui.io().DeltaTime = seconds;
    clock.advance(seconds);
    gui.frame(app);
    next = schedule.after_frame(frame_fingerprint(ImGui::GetDrawData()), false, presence, *ui_context());
  }

  // The frames the schedule asks for within `span`, delivered as the loop delivers them: one at
  // once a sixtieth of a second later, one after a while when that while has passed.
  int frames_within(Duration span, WindowPresence presence) {
    Duration elapsed{};
    int frames = 0;
    while (next.at_once || next.after) {
      const Duration step = next.at_once ? Duration(16ms) : *next.after;
      if (elapsed + step > span) break;
      elapsed += step;
      frame(step, presence);
      ++frames;
    }
    return frames;
  }

  TempHome home;
  FakeWorld world;
  FakeClock clock;
  HeadlessGui gui;
  ManageApp app;
  FrameSchedule schedule;
  NextFrame next;
};

struct Absent {
  const char* name;
  ImVec2 display;
  WindowPresence presence;
};

class AWindowNobodySees : public FrameScheduleTest, public ::testing::WithParamInterface<Absent> {};

TEST_P(AWindowNobodySees, AsksForNoFrameForAMinuteAndForOneWhenItIsBack) {
  const Absent& c = GetParam();
  edit_the_name_field();
  EXPECT_GT(frames_within(10s, SHOWN), 5) << "the cursor blinks while the window is seen";
  // A banner, whose fade and expiry nobody would see either.
  push_banner(app, banner_saved(app.clock));

  // The frame that was on its way when the window went, whatever ImGui's windows measure at 0 x 0.
  gui.io().DisplaySize = c.display;
  schedule.change(c.presence);
  frame(16ms, c.presence);
  EXPECT_EQ(next, NextFrame{}) << "not even to settle";
  EXPECT_EQ(frames_within(60s, c.presence), 0);
  // A change meanwhile (a job answers): the desktop's word is enough to wait; the frame that a
  // display of 0 x 0 alone lets through asks for nothing more.
  EXPECT_EQ(schedule.change(c.presence), c.presence.shown);
  next = NextFrame{c.presence.shown, std::nullopt};
  EXPECT_LE(frames_within(60s, c.presence), c.presence.shown ? 1 : 0);

  gui.io().DisplaySize = ImVec2(680, 540);
  EXPECT_TRUE(schedule.change(SHOWN)) << "restored or shown: a frame at once";
  next = NextFrame{true, std::nullopt};
  frame(16ms, SHOWN);
  EXPECT_TRUE(next.at_once) << "settling";
  EXPECT_GT(frames_within(10s, SHOWN), 5);
}

INSTANTIATE_TEST_SUITE_P(Cases, AWindowNobodySees,
                         ::testing::Values(Absent{"Minimised", ImVec2(0, 0), WindowPresence{false, true}},
                                           Absent{"Hidden", ImVec2(680, 540), WindowPresence{false, true}},
                                           Absent{"DisplayOfZeroSize", ImVec2(0, 0), SHOWN}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(FrameScheduleTest, WithoutTheFocusTheCursorStopsBlinkingAndShowsAgainOnFocus) {
  constexpr WindowPresence unfocused{true, false};
  edit_the_name_field();
  // The focus goes: the frames that settle that change, then none for a minute.
  schedule.change(unfocused);
  const int settling = frames_within(60s, unfocused);
  EXPECT_LE(settling, SETTLE_FRAMES + 2);
  EXPECT_EQ(next, NextFrame{});
  EXPECT_EQ(frames_within(60s, unfocused), 0);

  // Back: the cursor shows from the first frame and blinks on.
  EXPECT_TRUE(schedule.change(SHOWN));
  restart_cursor_blink();
  EXPECT_LE(GImGui->InputTextState.CursorAnim, 0.0f) << "the cursor is on";
  next = NextFrame{true, std::nullopt};
  EXPECT_GT(frames_within(10s, SHOWN), 5);
  EXPECT_TRUE(next.after) << "the next turn of the cursor";
}

TEST_F(FrameScheduleTest, WithoutTheFocusATimedBannerFadesAndGoesOnTimeThenTheWindowSleeps) {
  constexpr WindowPresence unfocused{true, false};
  // Another window has had the focus for a while; the window has settled.
  next = NextFrame{true, std::nullopt};
  frames_within(10s, unfocused);
  ASSERT_EQ(next, NextFrame{});

  push_banner(app, banner_saved(app.clock));  // five seconds, fading in its last 0.3 s
  EXPECT_TRUE(schedule.change(unfocused));
  next = NextFrame{true, std::nullopt};
  const int before_the_fade = frames_within(4600ms, unfocused);
  EXPECT_LE(before_the_fade, SETTLE_FRAMES + 2) << "the banner stays as drawn until its fade";
  ASSERT_EQ(app.banners.size(), 1u);
  ASSERT_TRUE(next.after) << "the moment its fade begins";

  // The frame at that moment, then the fade's.
  frame(*next.after, unfocused);
  const int fading = frames_within(500ms, unfocused);
  EXPECT_TRUE(app.banners.empty()) << "gone at its time, without the focus";
  EXPECT_GE(fading, 10) << "one frame after another while it fades";
  EXPECT_EQ(next, NextFrame{});
  EXPECT_EQ(frames_within(60s, unfocused), 0) << "nothing changes any more";
}

TEST_F(FrameScheduleTest, WithoutTheFocusASpinnerDoesNotKeepTheWindowDrawing) {
  constexpr WindowPresence unfocused{true, false};
  // The welcome dialog's spinner, while the first run's detection has not answered, asks for
  // every frame, and each one differs from the last.
  world.run_jobs_at_once = false;
  app = ManageApp::create(LoadedConfig{}, true, world.services());
  ASSERT_TRUE(app.welcome_open);
  next = NextFrame{true, std::nullopt};
  EXPECT_GT(frames_within(1s, SHOWN), 30) << "one frame after another while the window has the focus";
  schedule.change(unfocused);
  EXPECT_LE(frames_within(60s, unfocused), 2 * SETTLE_FRAMES + 2);
  EXPECT_EQ(next, NextFrame{});
}

}  // namespace
}  // namespace vesk::testing
