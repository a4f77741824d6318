/*
 * Tests the process's single EventLoop: creation rules, the order of callbacks within a turn, poll
 * mode, timed wake-ups, and how window events are delivered. ScriptedHandler supplies the resumed,
 * window-event and about-to-wait callbacks, and each test drives the next turn from about_to_wait
 * by pushing SDL events, requesting redraws or posting a main-queue block, whose post wakes a
 * waiting loop. The loop is shared by every test in the process, so window tests also reset any
 * injected clock in TearDown.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/display.h"
#include "platform/event_loop.h"
#include "platform/main_queue.h"
#include "support/desktop.h"

namespace vesk::platform {
namespace {

using testing::push_key;
using testing::push_window_event;
using testing::ScriptedHandler;

// Creation off the main thread fails with an error, not a crash.
TEST(EventLoop, IsCreatedOncePerProcessOnTheMainThread) {
  std::string off_main;
  std::thread([&] {
    auto r = EventLoop::create();
    off_main = r ? "created" : r.error().message();
  }).join();
  EXPECT_EQ(off_main, "必须在主线程创建事件循环");

  // The process's loop: the first creation, made here unless an earlier test of the process made it.
  ASSERT_NE(testing::test_event_loop(), nullptr);
  auto second = EventLoop::create();
  ASSERT_FALSE(second.has_value());
  // A second creation on the main thread fails, so every test reuses the process's loop.
  EXPECT_EQ(second.error().message(), "事件循环只能创建一次");
}

// One pass after the first about_to_wait: the worker's post wakes the loop, the exit block runs in
// that turn, and about_to_wait is still called once more before run returns.
TEST(EventLoop, ResumedThenOneTurnWithoutWaitingThenBlocksBeforeAboutToWait) {
  auto* loop = testing::test_event_loop();
  ASSERT_NE(loop, nullptr);
  std::vector<std::string> calls;
  ScriptedHandler h;
  int passes = 0;
  h.on_resumed = [&](EventLoop&) { calls.push_back("resumed"); };
  h.on_about_to_wait = [&](EventLoop& l) {
    calls.push_back("about_to_wait");
    if (++passes == 1) {
      // The loop now sleeps until this worker's post wakes it.
      std::thread([&l] { main_queue::post([&l] { l.exit(); }); }).detach();
    }
  };
  main_queue::post([&] { calls.push_back("block queued before run"); });
  loop->run(h);
  // The block posted before run executes after resumed but before the first about_to_wait.
  EXPECT_EQ(calls, (std::vector<std::string>{"resumed", "block queued before run", "about_to_wait", "about_to_wait"}));
}

TEST(EventLoop, PollModeRunsTurnsBackToBack) {
  auto* loop = testing::test_event_loop();
  ASSERT_NE(loop, nullptr);
  // Poll mode does not wait between turns, so five about_to_wait calls mean five turns in the
  // turns() counter.
  loop->set_control_flow(ControlFlow::Poll);
  const auto turns_before = loop->turns();
  ScriptedHandler h;
  int passes = 0;
  h.on_about_to_wait = [&](EventLoop& l) {
    if (++passes == 5) l.exit();
  };
  loop->run(h);
  EXPECT_EQ(passes, 5);
  EXPECT_EQ(loop->turns() - turns_before, 5u);
}

TEST(EventLoop, AWakeUpAskedForAMomentRunsATurnThenWithoutAnyEvent) {
  auto* loop = testing::test_event_loop();
  ASSERT_NE(loop, nullptr);
  ScriptedHandler h;
  int passes = 0;
  EventLoop::Clock::time_point due{};
  h.on_about_to_wait = [&](EventLoop& l) {
    if (++passes == 1) {
      due = l.now() + std::chrono::milliseconds(20);
      l.wake_at(due + std::chrono::hours(1));
      l.wake_at(due);
      l.wake_at(due + std::chrono::hours(2));
      // Of several wake_at calls, the earliest deadline is kept; here that is due, 20 ms ahead,
      // not the later hours.
      EXPECT_EQ(l.wake_deadline(), due) << "the earliest ask holds";
      return;
    }
    // Nothing but the moment could end this wait.
    EXPECT_GE(l.now(), due);
    // Reaching the deadline runs a turn by itself and clears the deadline.
    EXPECT_FALSE(l.wake_deadline()) << "the turn took the ask";
    l.exit();
  };
  loop->run(h);
  EXPECT_EQ(passes, 2);
}

// Window events need a display: the process's own.
class EventLoopWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::test_display().ok()) << "Xvfb did not start";
    loop_ = testing::test_event_loop();
    ASSERT_NE(loop_, nullptr);
    auto v = ensure_video();
    ASSERT_TRUE(v.has_value()) << v.error().message();
  }
  // The loop is the process's own: a test's clock, which reads the test's locals, goes with the test.
  void TearDown() override {
    // The clock set in one test captures that test's locals by reference, so it must not outlive
    // the test.
    if (loop_ != nullptr) loop_->set_clock(nullptr);
  }
  EventLoop* loop_ = nullptr;
};

// Turns a window event into a short string; an empty key text shows as <named>, and unlisted kinds
// show as other.
std::string describe(const WindowEvent& e) {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, KeyboardInput>) {
          return std::string(k.pressed ? "press " : "release ") + (k.text.empty() ? "<named>" : k.text) +
                 (k.repeat ? " repeat" : "") + (k.modifiers.command ? " command" : "") +
                 (k.modifiers.option ? " option" : "");
        } else if constexpr (std::is_same_v<K, TextInput>) {
          return "text " + k.text;
        } else if constexpr (std::is_same_v<K, Resized>) {
          return "resized " + std::to_string(k.width) + "x" + std::to_string(k.height);
        } else if constexpr (std::is_same_v<K, CloseRequested>) {
          return "close";
        } else if constexpr (std::is_same_v<K, RedrawRequested>) {
          return "redraw";
        } else {
          return "other";
        }
      },
      e.kind);
}

TEST_F(EventLoopWindows, ATurnRunsBlocksThenWindowEventsThenRedrawThenAboutToWait) {
  SDL_Window* w = SDL_CreateWindow("t", 0, 0, 200, 100, SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr) << SDL_GetError();
  const WindowId id = SDL_GetWindowID(w);
  std::vector<std::string> calls;
  ScriptedHandler h;
  int turn = 0;
  h.on_resumed = [&](EventLoop&) {
    SDL_PumpEvents();
    // Drops the events that window creation queued, so only the pushed events reach the handler.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // what the window's creation queued
  };
  h.on_window_event = [&](EventLoop&, WindowId wid, const WindowEvent& e) {
    EXPECT_EQ(wid, id);
    calls.push_back(describe(e));
  };
  h.on_about_to_wait = [&](EventLoop& l) {
    calls.push_back("about_to_wait");
    if (++turn == 1) {
      // Left Ctrl is reported as the command modifier, which describe shows as "press v command".
      push_key(id, SDLK_v, true, KMOD_LCTRL);
      push_key(id, SDLK_ESCAPE, false);
      push_window_event(id, SDL_WINDOWEVENT_CLOSE);
      l.request_redraw(id);
      // Two redraw requests in one turn produce a single redraw.
      l.request_redraw(id);
      main_queue::post([&] { calls.push_back("block"); });
    } else {
      l.exit();
    }
  };
  loop_->run(h);
  // Within a turn, posted blocks run first, then window events in push order, then the redraw,
  // then about_to_wait.
  EXPECT_EQ(calls, (std::vector<std::string>{"about_to_wait", "block", "press v command", "release <named>", "close",
                                             "redraw", "about_to_wait"}));
  SDL_DestroyWindow(w);
}

TEST_F(EventLoopWindows, EventsOfAWindowThatIsGoneAreDropped) {
  SDL_Window* gone = SDL_CreateWindow("gone", 0, 0, 50, 50, SDL_WINDOW_HIDDEN);
  const WindowId gone_id = SDL_GetWindowID(gone);
  SDL_DestroyWindow(gone);
  int window_events = 0;
  ScriptedHandler h;
  h.on_window_event = [&](EventLoop&, WindowId, const WindowEvent&) { ++window_events; };
  int turn = 0;
  h.on_about_to_wait = [&](EventLoop& l) {
    if (++turn == 1) {
      push_key(gone_id, SDLK_a, true);
      l.request_redraw(gone_id);
      // Events for the wake window are kept from the handler just like those for a destroyed
      // window.
      push_key(wake_window_id(), SDLK_a, true);
      // Nothing else here wakes the loop for a second turn; the pushed events are all dropped.
      main_queue::post([] {});
    } else {
      l.exit();
    }
  };
  loop_->run(h);
  EXPECT_EQ(window_events, 0);
}

TEST_F(EventLoopWindows, AWindowThatAsksForEveryFrameGetsOneRedrawPerTurn) {
  SDL_Window* w = SDL_CreateWindow("frames", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  const WindowId id = SDL_GetWindowID(w);
  int redraws = 0;
  int passes = 0;
  ScriptedHandler h;
  h.on_resumed = [&](EventLoop& l) { l.request_redraw(id); };
  h.on_window_event = [&](EventLoop& l, WindowId, const WindowEvent& e) {
    if (std::holds_alternative<RedrawRequested>(e.kind)) {
      ++redraws;
      // A redraw requested while handling a redraw arrives in a later turn, so five redraws need
      // at least five turns.
      if (redraws < 5) l.request_redraw(id);
    }
  };
  h.on_about_to_wait = [&](EventLoop& l) {
    ++passes;
    if (redraws == 5) l.exit();
  };
  loop_->run(h);
  EXPECT_EQ(redraws, 5);
  EXPECT_GE(passes, 5);
  EXPECT_FALSE(loop_->redraw_pending());
  SDL_DestroyWindow(w);
}

TEST_F(EventLoopWindows, ARedrawAskedForAMomentIsDeliveredInTheFirstTurnAtOrAfterIt) {
  SDL_Window* w = SDL_CreateWindow("later", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  const WindowId id = SDL_GetWindowID(w);
  const auto start = EventLoop::Clock::now();
  auto now = start;
  // A fake clock lets the test move time by hand: 0 s, then 5 s, then 10 s after start.
  loop_->set_clock([&] { return now; });
  int turn = 0;
  std::vector<int> redraws_in_turn;
  ScriptedHandler h;
  h.on_resumed = [&](EventLoop& l) {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    l.request_redraw_at(id, start + std::chrono::seconds(20));
    // The 10 s request replaces the later 20 s one as the window's deadline.
    l.request_redraw_at(id, start + std::chrono::seconds(10));
  };
  h.on_window_event = [&](EventLoop&, WindowId, const WindowEvent& e) {
    // turn is incremented in about_to_wait, so events delivered during turn N see turn == N-1;
    // hence the +1.
    if (std::holds_alternative<RedrawRequested>(e.kind)) redraws_in_turn.push_back(turn + 1);
  };
  h.on_about_to_wait = [&](EventLoop& l) {
    switch (++turn) {
      case 1:
        EXPECT_EQ(l.redraw_deadline(id), start + std::chrono::seconds(10)) << "the earliest ask holds";
        EXPECT_FALSE(l.redraw_pending());
        now += std::chrono::seconds(5);  // not yet
        main_queue::post([] {});
        break;
      case 2:
        now += std::chrono::seconds(5);  // the moment has come
        main_queue::post([] {});
        break;
      default: EXPECT_FALSE(l.redraw_deadline(id)); l.exit();
    }
  };
  loop_->run(h);
  // Turn 2 runs at 5 s, which is still early, so the redraw comes only in turn 3, the first turn
  // at 10 s.
  EXPECT_EQ(redraws_in_turn, std::vector<int>{3});
  SDL_DestroyWindow(w);
}

TEST_F(EventLoopWindows, ResizeAndTextArriveDecoded) {
  SDL_Window* w = SDL_CreateWindow("r", 0, 0, 120, 80, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  const WindowId id = SDL_GetWindowID(w);
  std::vector<std::string> calls;
  ScriptedHandler h;
  h.on_resumed = [&](EventLoop&) {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  };
  h.on_window_event = [&](EventLoop&, WindowId, const WindowEvent& e) {
    const auto d = describe(e);
    if (d != "other") calls.push_back(d);
    EXPECT_TRUE(e.raw.has_value());
  };
  int turn = 0;
  h.on_about_to_wait = [&](EventLoop& l) {
    if (++turn == 1) {
      // Resized reports the window's size, so the expected text is its created 120x80.
      push_window_event(id, SDL_WINDOWEVENT_SIZE_CHANGED);
      SDL_Event t{};
      t.type = SDL_TEXTINPUT;
      t.text.windowID = id;
      // The UTF-8 text is passed through as-is and arrives as a TextInput event.
      std::snprintf(t.text.text, sizeof t.text.text, "%s", "你好");
      SDL_PushEvent(&t);
      main_queue::post([] {});
    } else {
      l.exit();
    }
  };
  loop_->run(h);
  // Events that describe cannot name are filtered out, but every event delivered must carry its
  // raw SDL event.
  EXPECT_EQ(calls, (std::vector<std::string>{"resized 120x80", "text 你好"}));
  SDL_DestroyWindow(w);
}

}  // namespace
}  // namespace vesk::platform
