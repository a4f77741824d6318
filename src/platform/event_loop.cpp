/*
 * Drives the main-thread loop. create registers one SDL user event and an eventfd and hands both
 * to the wake module. Each turn of run waits, drains SDL's queue, runs the queued main-queue
 * blocks, dispatches window events and then the due redraws. Redraw asks live in an immediate list
 * and a deadline list, which deliver_redraws merges and paces on a FRAME_INTERVAL grid.
 * wait_timeout derives the sleep from those lists and wake_at_; wait_for_work then sleeps inside
 * SDL once video is up, or on the eventfd before that.
 */
#include "platform/event_loop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>

#include "platform/main_queue.h"
#include "platform/main_thread.h"
#include "platform/wake.h"

namespace vesk::platform {
namespace {

// Set by the first create and cleared on every later failure, so a failed creation can be tried
// again.
std::atomic<bool> g_loop_created{false};

int to_wait_ms(std::chrono::steady_clock::duration d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  if (us <= 0) return 0;
  // Rounds up so a wait never ends early (1.2 ms becomes 2 ms), and caps it at 60 s, after which
  // the next turn computes the wait again.
  return static_cast<int>(std::min<long long>((us + 999) / 1000, 60'000));
}

void release_event_payload(const SDL_Event& e) {
  // Drop events carry a string that SDL allocated for the receiver; the loop frees it after
  // dispatch, so a handler must copy what it keeps.
  if ((e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) && e.drop.file != nullptr) SDL_free(e.drop.file);
}

WindowEventKind decode(const SDL_Event& e, EventLoop& loop) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: return keyboard_input_of(e.key);
    case SDL_TEXTINPUT: return TextInput{std::string(e.text.text)};
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
          Resized r;
          // Size in drawable pixels, not window units; left at 0x0 when the window is already
          // gone.
          if (SDL_Window* w = SDL_GetWindowFromID(e.window.windowID)) SDL_GetWindowSizeInPixels(w, &r.width, &r.height);
          return r;
        }
        case SDL_WINDOWEVENT_CLOSE: return CloseRequested{};
        case SDL_WINDOWEVENT_EXPOSED:
          // Uncovered or shown: the window's content must be drawn again.
          loop.request_redraw(e.window.windowID);
          return OtherInput{};
        default: return OtherInput{};
      }
    default: return OtherInput{};
  }
}

bool window_exists(WindowId id) {
  // The wake window's events are never handed on, and no window is looked up before video is up.
  return id != 0 && id != wake_window_id() && video_ready() && SDL_GetWindowFromID(id) != nullptr;
}

}  // namespace

Result<std::unique_ptr<EventLoop>> EventLoop::create() {
  if (!is_main_thread()) return fail("必须在主线程创建事件循环");
  // exchange checks and marks in one step, so only one creation passes.
  if (g_loop_created.exchange(true)) return fail("事件循环只能创建一次");
  apply_sdl_hints();
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
    g_loop_created.store(false);
    return fail(fmt::format("无法创建事件循环: {}", SDL_GetError()));
  }
  const Uint32 type = SDL_RegisterEvents(1);
  if (type == static_cast<Uint32>(-1)) {
    g_loop_created.store(false);
    return fail("无法创建事件循环: 没有可用的 SDL 用户事件");
  }
  // An eventfd the wake module already holds is reused; otherwise a new non-blocking one is made.
  int fd = wake_detail::fd();
  if (fd < 0) {
    fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
      g_loop_created.store(false);
      return fail(fmt::format("无法创建事件循环: eventfd: {}", std::strerror(errno)));
    }
  }
  wake_detail::publish(type, fd);
  return std::unique_ptr<EventLoop>(new EventLoop());
}

EventLoop::~EventLoop() { wake_detail::retract(); }

void EventLoop::request_redraw(WindowId window) {
  if (window == 0) return;
  // The linear search keeps each window once, so two asks in a turn give one RedrawRequested.
  if (std::find(redraws_.begin(), redraws_.end(), window) == redraws_.end()) redraws_.push_back(window);
}

void EventLoop::request_redraw_at(WindowId window, Clock::time_point when) {
  if (window == 0) return;
  for (auto& [id, at] : redraw_deadlines_) {
    if (id == window) {
      // The earlier moment holds: asks for t+50 ms and then t+20 ms leave t+20 ms.
      at = std::min(at, when);
      return;
    }
  }
  redraw_deadlines_.emplace_back(window, when);
}

std::optional<EventLoop::Clock::time_point> EventLoop::redraw_deadline(WindowId window) const {
  for (const auto& [id, at] : redraw_deadlines_) {
    if (id == window) return at;
  }
  return std::nullopt;
}

void EventLoop::wake_at(Clock::time_point when) { wake_at_ = wake_at_ ? std::min(*wake_at_, when) : when; }

std::optional<EventLoop::Clock::duration> EventLoop::wait_timeout() const {
  // Zero means no sleep: an exit, Poll mode or queued main-queue blocks need the next turn at
  // once.
  if (exit_requested_ || control_flow_ == ControlFlow::Poll || main_queue::pending_count() > 0) {
    return Clock::duration::zero();
  }
  // The earliest moment anything asked for: a pending frame (on the frame grid), a redraw at a
  // deadline (no earlier than the grid allows) and a wake-up.
  std::optional<Clock::time_point> until;
  auto earliest = [&](Clock::time_point t) {
    if (!until || t < *until) until = t;
  };
  if (!redraws_.empty()) earliest(next_frame_);
  // A deadline before the next frame waits for that frame, so deadlines cannot beat the frame
  // pacing.
  for (const auto& [id, at] : redraw_deadlines_) earliest(std::max(at, next_frame_));
  if (wake_at_) earliest(*wake_at_);
  // Nothing was asked for, so the wait has no limit.
  if (!until) return std::nullopt;
  return std::max(*until - now(), Clock::duration::zero());
}

void EventLoop::wait_for_work() {
  const auto timeout = wait_timeout();
  if (timeout && *timeout == std::chrono::steady_clock::duration::zero()) return;
  // -1 tells both SDL_WaitEventTimeout and poll to wait without limit.
  const int ms = timeout ? to_wait_ms(*timeout) : -1;
  if (video_ready()) {
    // With the wake window present SDL sleeps on the display connection, and SDL_PushEvent
    // from another thread ends that sleep.
    SDL_WaitEventTimeout(nullptr, ms);
    return;
  }
  // No display yet: only the layer's own wake-ups can arrive, and they also write the eventfd.
  SDL_PumpEvents();
  if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return;
  pollfd p{wake_detail::fd(), POLLIN, 0};
  // An interrupted poll is restarted with the full timeout.
  while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
  }
}

std::vector<SDL_Event> EventLoop::take_events() {
  std::vector<SDL_Event> events;
  SDL_PumpEvents();
  // Drained in batches of 64 until SDL returns none, so one turn takes everything queued by then.
  SDL_Event batch[64];
  for (;;) {
    const int n = SDL_PeepEvents(batch, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (n <= 0) break;
    events.insert(events.end(), batch, batch + n);
  }
  return events;
}

void EventLoop::dispatch(EventHandler& handler, const SDL_Event& event) {
  // Wake events only end the wait and carry nothing for the handler.
  if (event.type == wake_event_type()) return;
  const WindowId id = event_window(event);
  // Events of destroyed or unknown windows are dropped here, so handlers only see live windows.
  if (!window_exists(id)) return;
  WindowEvent we{decode(event, *this), event};
  handler.window_event(*this, id, we);
}

void EventLoop::deliver_redraws(EventHandler& handler) {
  const auto now = this->now();
  // Deadlines that have come join the pending redraws.
  std::erase_if(redraw_deadlines_, [&](const auto& d) {
    // Due deadlines move to the immediate list, where request_redraw keeps a window only once even
    // if it was already pending.
    if (d.second > now) return false;
    request_redraw(d.first);
    return true;
  });
  if (redraws_.empty()) return;
  // Pending redraws stay queued until the grid's next frame, and wait_timeout sleeps until then.
  if (now < next_frame_) return;
  // Frames follow a fixed grid while they keep up; after a pause the grid starts again.
  if (next_frame_ + FRAME_INTERVAL < now) next_frame_ = now;
  next_frame_ += FRAME_INTERVAL;
  std::vector<WindowId> due;
  // Swapped out first, so redraws asked for inside the handlers wait for the next frame.
  due.swap(redraws_);
  for (WindowId id : due) {
    // A window closed since its ask is skipped.
    if (!window_exists(id)) continue;
    handler.window_event(*this, id, WindowEvent{RedrawRequested{}, std::nullopt});
  }
}

void EventLoop::run(EventHandler& handler) {
  // Cleared so that run can be called again after an exit.
  exit_requested_ = false;
  handler.resumed(*this);
  bool first = true;
  while (!exit_requested_) {
    // The first turn follows the launch itself and does not wait.
    if (!first) wait_for_work();
    first = false;
    const auto events = take_events();
    wake_detail::begin_turn();
    // Blocks posted from other threads run before this turn's events are dispatched.
    main_queue::run_pending();
    for (const SDL_Event& e : events) {
      dispatch(handler, e);
      // Freed right after dispatch, whether or not the event reached a handler.
      release_event_payload(e);
    }
    deliver_redraws(handler);
    // Any turn at or past the moment consumes the wake-up, whatever woke that turn.
    if (wake_at_ && now() >= *wake_at_) wake_at_.reset();
    handler.about_to_wait(*this);
    ++turns_;
  }
}

}  // namespace vesk::platform
