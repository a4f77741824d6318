// The event loop on SDL2: created once per process on the main thread, it owns the main thread
// for the rest of the run and drives one handler. `resumed` runs once before the first turn (which
// follows the launch without waiting); each later turn waits for an event (or, while a redraw is
// pending, until the next frame is due; or until the earliest redraw or wake-up asked for a later
// moment); then every turn runs the main-queue blocks that were queued, hands the window events
// to the handler, delivers RedrawRequested to the windows that asked for it (at most about 60
// times a second) and ends with `about_to_wait`. Nothing but an event, a main-queue post
// (wake_event_loop), a due frame or a moment asked for ends the wait: there is no timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <SDL.h>

#include "core/error.h"
#include "platform/display.h"
#include "platform/keys.h"

namespace vesk::platform {

// Text typed into a window (UTF-8), after the input method.
struct TextInput {
  std::string text;
};

// The window's drawable size changed; in physical pixels.
struct Resized {
  int width = 0;
  int height = 0;
};

struct CloseRequested {};
struct RedrawRequested {};

// Everything else the GUI's input translator consumes (mouse, wheel, focus, enter and leave,
// editing text of the input method): see WindowEvent::raw.
struct OtherInput {};

using WindowEventKind = std::variant<KeyboardInput, TextInput, Resized, CloseRequested, RedrawRequested, OtherInput>;

struct WindowEvent {
  WindowEventKind kind;
  // The SDL event this came from, for the window host's input translator; none for RedrawRequested.
  std::optional<SDL_Event> raw;
};

enum class ControlFlow : std::uint8_t {
  Wait,  // sleep until an event arrives
  Poll,  // run turns back to back
};

class EventLoop;

// What the loop drives. All three run on the main thread; an exception leaves `run`.
class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual void resumed(EventLoop& loop) = 0;
  virtual void about_to_wait(EventLoop& loop) = 0;
  // An event of a window that exists; events of windows already destroyed are dropped.
  virtual void window_event(EventLoop& loop, WindowId window, const WindowEvent& event) = 0;
};

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  // Frames are at least this far apart while redraws are pending.
  static constexpr std::chrono::microseconds FRAME_INTERVAL{16'667};

  // Once per process, on the main thread; a second creation or one elsewhere is an error.
  [[nodiscard]] static Result<std::unique_ptr<EventLoop>> create();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  void set_control_flow(ControlFlow flow) { control_flow_ = flow; }
  [[nodiscard]] ControlFlow control_flow() const { return control_flow_; }

  // Asks for one RedrawRequested for the window in a coming turn (several asks give one).
  void request_redraw(WindowId window);
  [[nodiscard]] bool redraw_pending() const { return !redraws_.empty(); }
  // Asks for one RedrawRequested for the window once `when` has come (the earliest of several
  // asks holds); until then the loop may sleep.
  void request_redraw_at(WindowId window, Clock::time_point when);
  // The moment a window's redraw was asked for, if one is waiting for it.
  [[nodiscard]] std::optional<Clock::time_point> redraw_deadline(WindowId window) const;
  // Asks for a turn (about_to_wait) once `when` has come, event or not (the earliest of several
  // asks holds). A turn that runs at or after the moment takes the ask.
  void wake_at(Clock::time_point when);
  [[nodiscard]] std::optional<Clock::time_point> wake_deadline() const { return wake_at_; }

  // The loop's clock, by which frames are spaced and deadlines fall due. Tests replace it; the
  // waits themselves last the real time until the moment the clock names.
  [[nodiscard]] Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }
  void set_clock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

  // Runs `resumed` and then turns until exit() is asked; the program itself never asks.
  void run(EventHandler& handler);
  // Makes `run` return after the current turn (tests and benchmarks).
  void exit() { exit_requested_ = true; }

  // Turns completed since `run` began.
  [[nodiscard]] std::uint64_t turns() const { return turns_; }

 private:
  EventLoop() = default;
  void wait_for_work();
  std::vector<SDL_Event> take_events();
  void dispatch(EventHandler& handler, const SDL_Event& event);
  void deliver_redraws(EventHandler& handler);
  [[nodiscard]] std::optional<Clock::duration> wait_timeout() const;

  ControlFlow control_flow_ = ControlFlow::Wait;
  std::vector<WindowId> redraws_;
  std::vector<std::pair<WindowId, Clock::time_point>> redraw_deadlines_;
  std::optional<Clock::time_point> wake_at_;
  std::function<Clock::time_point()> clock_;
  Clock::time_point next_frame_{};
  bool exit_requested_ = false;
  std::uint64_t turns_ = 0;
};

}  // namespace vesk::platform
