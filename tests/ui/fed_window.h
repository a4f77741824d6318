// The management window's GUI behind its key feed, for tests of what keys and clicks sent faster
// than the frames come do: SDL events as the desktop sends them (keys of SDL's default layout,
// typed text, clicks, the window's focus), and headless frames that begin with the feed as the
// window draws them, the window's own shortcuts taking each press as it goes in.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <SDL.h>
#include <imgui.h>

#include "headless.h"
#include "platform/key_feed.h"
#include "ui/manage/key_queue.h"
#include "ui/manage/manage_app.h"

namespace vesk::testing {

// The key of a scancode in SDL's default layout, as the desktop's sends it (SDL knows no layout
// before its video starts).
inline SDL_Keycode key_of(SDL_Scancode scancode) {
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return SDLK_a + (scancode - SDL_SCANCODE_A);
  switch (scancode) {
    case SDL_SCANCODE_RETURN: return SDLK_RETURN;
    case SDL_SCANCODE_ESCAPE: return SDLK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return SDLK_BACKSPACE;
    case SDL_SCANCODE_TAB: return SDLK_TAB;
    case SDL_SCANCODE_SPACE: return SDLK_SPACE;
    case SDL_SCANCODE_DELETE: return SDLK_DELETE;
    default: return SDL_SCANCODE_TO_KEYCODE(scancode);
  }
}

inline SDL_Event key(bool down, SDL_Scancode scancode, Uint16 mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = scancode;
  e.key.keysym.sym = key_of(scancode);
  e.key.keysym.mod = mod;
  return e;
}

// A tap of the key: its press and its release.
inline std::vector<SDL_Event> tap(SDL_Scancode scancode, Uint16 mod = KMOD_NONE) {
  return {key(true, scancode, mod), key(false, scancode, mod)};
}

inline std::vector<SDL_Event> shift_tab() {
  return {key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT), key(true, SDL_SCANCODE_TAB, KMOD_LSHIFT),
          key(false, SDL_SCANCODE_TAB, KMOD_LSHIFT), key(false, SDL_SCANCODE_LSHIFT)};
}

// A press of a key that is down already, as SDL delivers a held key's repeats (and, on X11, a
// release and a press less than 2 ms apart).
inline SDL_Event repeated(SDL_Scancode scancode, Uint16 mod = KMOD_NONE) {
  SDL_Event e = key(true, scancode, mod);
  e.key.repeat = 1;
  return e;
}

inline SDL_Event button(bool down, ImVec2 at) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = static_cast<Sint32>(at.x);
  e.button.y = static_cast<Sint32>(at.y);
  return e;
}

inline SDL_Event typed(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strncpy(e.text.text, text, sizeof e.text.text - 1);
  return e;
}

// The window gaining or losing the keyboard focus.
inline SDL_Event focus(bool gained) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
  return e;
}

// Text typed key by key, with no modifier: each key's press, its character and its release.
inline std::vector<SDL_Event> typing(std::string_view text) {
  std::vector<SDL_Event> events;
  for (const char c : text) {
    SDL_Scancode code = SDL_SCANCODE_UNKNOWN;
    if (c >= 'a' && c <= 'z') code = static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'a'));
    if (c >= '1' && c <= '9') code = static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (c - '1'));
    if (c == '.') code = SDL_SCANCODE_PERIOD;
    if (c == '/') code = SDL_SCANCODE_SLASH;
    SDL_Event press = key(true, code);
    press.key.keysym.sym = c;
    SDL_Event release = press;
    release.type = SDL_KEYUP;
    release.key.state = SDL_RELEASED;
    const char text_of[2] = {c, 0};
    events.insert(events.end(), {press, typed(text_of), release});
  }
  return events;
}

// The events of a row, in order.
inline std::vector<SDL_Event> joined(std::initializer_list<std::vector<SDL_Event>> parts) {
  std::vector<SDL_Event> events;
  for (const auto& part : parts) events.insert(events.end(), part.begin(), part.end());
  return events;
}

// The management window's GUI behind its key feed: its frames begin with the feed, as the window
// draws them, and the window's own shortcuts take each press as it goes in.
class FedWindow {
 public:
  explicit FedWindow(LoadedConfig config) : app_(ui::ManageApp::create(std::move(config), false, world_.services())) {
    // The keys the fields read, as the input translator maps them.
    ImGuiIO& io = gui_.io();
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.GetClipboardTextFn = [](void* text) { return static_cast<const std::string*>(text)->c_str(); };
    io.ClipboardUserData = &clipboard;
    feed_.set_press_listener([this](const SDL_KeyboardEvent& press) {
      app_.keys.push(ui::key_press_of(press));
      return false;
    });
  }

  void push(const SDL_Event& e) { feed_.push(e); }
  // One frame as the window draws it.
  void frame() {
    feed_.begin_frame();
    gui_.frame(app_);
  }
  // Frames until nothing waits (two at least); false when the feed never empties.
  bool frames() {
    for (int i = 0; i < 2 || feed_.waiting(); ++i) {
      if (i == 50) return false;
      frame();
    }
    return true;
  }
  // `n` frames, each `seconds` after the one before, as a window draws them while a key is held.
  void frames_apart(int n, float seconds) {
    gui_.io().DeltaTime = seconds;
    for (int i = 0; i < n; ++i) frame();
    gui_.io().DeltaTime = 1.0f / 60.0f;
  }
  [[nodiscard]] ui::ManageApp& app() { return app_; }

  // What Ctrl+V pastes.
  std::string clipboard = "粘贴";

 protected:
  FakeWorld world_;
  HeadlessGui gui_;
  ui::ManageApp app_;
  platform::KeyFeed feed_;
};

}  // namespace vesk::testing
