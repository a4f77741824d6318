#include "platform/key_feed.h"

#include <algorithm>
#include <utility>

#include <imgui.h>

namespace vesk::platform {

bool KeyFeed::takes(const SDL_Event& event) {
  return event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_TEXTINPUT;
}

void KeyFeed::push(const SDL_Event& event) {
  if (!waiting_.empty() || !apply(event)) waiting_.push_back(event);
}

void KeyFeed::begin_frame() {
  // The frame that begins sees the keys changed since the last one: what waits behind them goes in
  // before the frame after it.
  while (!waiting_.empty() && apply(waiting_.front())) waiting_.pop_front();
  changed_.clear();
}

bool KeyFeed::apply(const SDL_Event& event) {
  ImGuiIO& io = ImGui::GetIO();
  if (event.type == SDL_TEXTINPUT) {
    io.AddInputCharactersUTF8(event.text.text);
    return true;
  }
  const SDL_Scancode key = event.key.keysym.scancode;
  if (key < 0 || key >= IM_ARRAYSIZE(io.KeysDown)) return true;
  const bool down = event.type == SDL_KEYDOWN;
  if (io.KeysDown[key] != down) {
    if (std::find(changed_.begin(), changed_.end(), key) != changed_.end()) return false;
    changed_.push_back(key);
  }
  io.KeysDown[key] = down;
  const Uint16 mod = event.key.keysym.mod;
  io.KeyShift = (mod & KMOD_SHIFT) != 0;
  io.KeyCtrl = (mod & KMOD_CTRL) != 0;
  io.KeyAlt = (mod & KMOD_ALT) != 0;
  io.KeySuper = (mod & KMOD_GUI) != 0;
  if (down && on_press_) on_press_(event.key);
  return true;
}

}  // namespace vesk::platform
