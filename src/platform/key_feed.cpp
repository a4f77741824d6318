#include "platform/key_feed.h"

#include <cfloat>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "platform/keys.h"

namespace vesk::platform {
namespace {

bool is_modifier(SDL_Scancode key) {
  return (key >= SDL_SCANCODE_LCTRL && key <= SDL_SCANCODE_RGUI) || key == SDL_SCANCODE_MODE ||
         key == SDL_SCANCODE_CAPSLOCK || key == SDL_SCANCODE_NUMLOCKCLEAR;
}

// ImGui's numbers of SDL's buttons, as its input translator gives them; -1 for the others.
int button_index(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
  }
}

bool is_focus_change(const SDL_Event& event) {
  return event.type == SDL_WINDOWEVENT &&
         (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED || event.window.event == SDL_WINDOWEVENT_FOCUS_LOST);
}

// A text field of the current context is being edited: Space types into it.
bool editing_text() {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  return g != nullptr && g->ActiveId != 0 && g->ActiveId == g->InputTextState.ID;
}

// The frame that began last asked ImGui to move the focus (Tab, Shift+Tab, any key that moves
// it): the focus moves when the next one begins.
bool focus_on_its_way() {
  const ImGuiContext* g = ImGui::GetCurrentContext();
  return g != nullptr && g->NavMoveSubmitted;
}

}  // namespace

bool KeyFeed::takes(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return true;
    default: return is_focus_change(event);
  }
}

InputEffect KeyFeed::effect_of(const SDL_Event& event) {
  switch (event.type) {
    case SDL_TEXTINPUT: return InputEffect::Typed;
    case SDL_KEYDOWN: {
      const SDL_Keysym& key = event.key.keysym;
      if (is_modifier(key.scancode)) return InputEffect::Unseen;
      if ((key.mod & (KMOD_CTRL | KMOD_GUI)) != 0) return InputEffect::Settling;
      if (key.sym == SDLK_SPACE) return editing_text() ? InputEffect::Typed : InputEffect::Settling;
      return LogicalKey::from_sdl(key.sym).is_character() ? InputEffect::Typed : InputEffect::Settling;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return InputEffect::Settling;
    default: return is_focus_change(event) ? InputEffect::Settling : InputEffect::Unseen;
  }
}

void KeyFeed::push(const SDL_Event& event) {
  if (!waiting_.empty() || !apply(event)) waiting_.push_back(event);
}

bool KeyFeed::button_waiting(int index) const {
  for (const SDL_Event& e : waiting_) {
    if ((e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) && button_index(e.button.button) == index) {
      return true;
    }
  }
  return false;
}

void KeyFeed::begin_frame() {
  ImGuiIO& io = ImGui::GetIO();
  // Every press that goes in is a fresh one (apply_key): a held key repeats as the desktop sends
  // its presses, never also on ImGui's timer.
  io.KeyRepeatDelay = FLT_MAX;
  // The frame that begins sees what went in since the last one: what waits behind it goes in
  // before the frame after it.
  while (!waiting_.empty() && apply(waiting_.front())) waiting_.pop_front();
  // The translator has read the buttons as they are now. While a button's event is in this frame
  // or still waits, ImGui sees that button as the events in order have left it, and a click where
  // it was made; else as it is (also after a release that went elsewhere, as to an alert).
  for (int i = 0; i < 3; ++i) {
    if (intake_.buttons[i] || button_waiting(i)) io.MouseDown[i] = buttons_[i];
    else buttons_[i] = io.MouseDown[i];
  }
  if (intake_.button) io.MousePos = ImVec2(button_x_, button_y_);
  taken_ = intake_.effect;
  intake_ = Intake{};
}

void KeyFeed::note(InputEffect effect) {
  intake_.any = true;
  if (effect > intake_.effect) intake_.effect = effect;
  if (effect == InputEffect::Settling) intake_.closed = true;
}

bool KeyFeed::apply(const SDL_Event& event) {
  // The field that a focus move reaches starts in the frame after the one that asked for the move
  // and takes neither the characters nor the keys of that frame: all waits until the focus has
  // arrived.
  if (intake_.closed || focus_on_its_way()) return false;
  switch (event.type) {
    case SDL_TEXTINPUT:
      ImGui::GetIO().AddInputCharactersUTF8(event.text.text);
      intake_.typed = true;
      note(InputEffect::Typed);
      return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return apply_key(event, event.type == SDL_KEYDOWN);
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return apply_button(event.button, event.type == SDL_MOUSEBUTTONDOWN);
    case SDL_WINDOWEVENT: return apply_focus(event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED);
    default: return true;
  }
}

bool KeyFeed::apply_key(const SDL_Event& event, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  const SDL_KeyboardEvent& key = event.key;
  const Uint16 mod = key.keysym.mod;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool alt = (mod & KMOD_ALT) != 0;
  const bool super = (mod & KMOD_GUI) != 0;
  // ImGui drops a frame's typed characters while Ctrl is held: text goes in with the modifiers
  // it was typed under.
  if (intake_.typed && (ctrl != io.KeyCtrl || alt != io.KeyAlt || super != io.KeySuper)) return false;
  const InputEffect effect = effect_of(event);
  if (down && on_press_ && on_press_(key)) {
    note(effect);
    return true;
  }
  const SDL_Scancode code = key.keysym.scancode;
  if (code > 0 && code < IM_ARRAYSIZE(io.KeysDown)) {
    io.KeysDown[code] = down;
    // A fresh press for the frame that takes it, also when the key was down already.
    if (down) io.KeysDownDuration[code] = -1.0f;
  }
  io.KeyShift = (mod & KMOD_SHIFT) != 0;
  io.KeyCtrl = ctrl;
  io.KeyAlt = alt;
  io.KeySuper = super;
  note(effect);
  return true;
}

bool KeyFeed::apply_button(const SDL_MouseButtonEvent& button, bool down) {
  const int index = button_index(button.button);
  if (index < 0) return true;
  // A click acts on everything that went in before it, in a frame of its own.
  if (intake_.any) return false;
  buttons_[index] = down;
  button_x_ = static_cast<float>(button.x);
  button_y_ = static_cast<float>(button.y);
  intake_.button = true;
  intake_.buttons[index] = true;
  note(InputEffect::Settling);
  return true;
}

bool KeyFeed::apply_focus(bool gained) {
  // When the frame that takes a focus loss begins, ImGui lets go of every key down: the keys sent
  // before it go into a frame first.
  if (intake_.any) return false;
  ImGui::GetIO().AddFocusEvent(gained);
  note(InputEffect::Settling);
  return true;
}

}  // namespace vesk::platform
