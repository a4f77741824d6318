/*
 * Holds the process-wide display state: SDL hints applied once, plus the video subsystem and its
 * hidden wake window created together on the main thread. The wake window's id and the ready flag
 * are published through atomics so that other threads can read them. ensure_visible_display builds
 * on ensure_video and then rejects drivers that draw nowhere. event_window maps an SDL event to
 * its window id for the event loop's dispatch.
 */
#include "platform/display.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <string_view>

#include <SDL.h>
#include <fmt/format.h>

#include "platform/main_thread.h"

namespace vesk::platform {
namespace {

// Main-thread state, written once by ensure_video.
SDL_Window* g_wake_window = nullptr;
// Atomic so they can be read off the main thread; the release stores pair with the acquire loads.
std::atomic<WindowId> g_wake_window_id{0};
std::atomic<bool> g_video_ready{false};

}  // namespace

void apply_sdl_hints() {
  // The static initialiser runs once even under concurrent calls, so the hints are set before the
  // first subsystem starts and never again.
  [[maybe_unused]] static const bool applied = [] {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_APP_NAME, "vesk");
    return true;
  }();
}

Result<void> ensure_video() {
  // This fast return comes before the thread check, so once video is up a call from any thread
  // succeeds.
  if (g_video_ready.load(std::memory_order_acquire)) return {};
  if (!is_main_thread()) return fail("必须在主线程调用");
  apply_sdl_hints();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail(fmt::format("无法连接显示服务: {}", SDL_GetError()));
  // 1x1, hidden and off the taskbar: it exists only so that SDL's wait can sleep on the display
  // connection.
  g_wake_window = SDL_CreateWindow("vesk", 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_SKIP_TASKBAR);
  if (g_wake_window == nullptr) {
    auto e = fail(fmt::format("无法连接显示服务: {}", SDL_GetError()));
    // Video is shut down again, so a later call retries the whole start.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return e;
  }
  // The id is stored before the ready flag, so a thread that sees video_ready true also sees the
  // id.
  g_wake_window_id.store(SDL_GetWindowID(g_wake_window), std::memory_order_release);
  g_video_ready.store(true, std::memory_order_release);
  return {};
}

Result<void> ensure_visible_display() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  // Checked before SDL starts, so an unset display never opens the video subsystem; an empty value
  // counts as unset.
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return fail("DISPLAY 和 WAYLAND_DISPLAY 均未设置");
  VESK_TRY_VOID(ensure_video());
  // SDL's drivers without a screen: off-screen surfaces, and the dummy driver (also behind "evdev",
  // which only adds input).
  static constexpr std::array<std::string_view, 3> INVISIBLE{"offscreen", "dummy", "evdev"};
  const char* driver = SDL_GetCurrentVideoDriver();
  const std::string_view name = driver != nullptr ? driver : "";
  // A missing driver name fails, as do the three listed names; any other driver passes.
  if (name.empty() || std::find(INVISIBLE.begin(), INVISIBLE.end(), name) != INVISIBLE.end()) {
    return fail(fmt::format("视频驱动 {} 不显示窗口", name.empty() ? "（无）" : name));
  }
  return {};
}

bool video_ready() { return g_video_ready.load(std::memory_order_acquire); }

WindowId wake_window_id() { return g_wake_window_id.load(std::memory_order_acquire); }

WindowId event_window(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTEDITING: return e.edit.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE: return e.drop.windowID;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: return e.tfinger.windowID;
    // Event types without a window field, including the layer's wake event, give 0, which the loop
    // treats as belonging to no window.
    default: return 0;
  }
}

}  // namespace vesk::platform
