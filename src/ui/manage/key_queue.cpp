#include "ui/manage/key_queue.h"

#include <imgui.h>

namespace vesk::ui {

KeyPress key_press_of(const SDL_KeyboardEvent& event) {
  return KeyPress{event.keysym.sym, event.keysym.scancode, event.repeat != 0,
                  platform::Modifiers::from_sdl(event.keysym.mod)};
}

const KeyPress* KeyQueue::find(SDL_Keycode key) const {
  for (const auto& p : presses_) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

std::optional<KeyPress> KeyQueue::take(SDL_Keycode key) {
  for (auto it = presses_.begin(); it != presses_.end(); ++it) {
    if (it->key != key) continue;
    KeyPress press = *it;
    presses_.erase(it);
    hide_from_gui(press);
    return press;
  }
  return std::nullopt;
}

void KeyQueue::hide_from_gui(const KeyPress& press) {
  if (ImGui::GetCurrentContext() == nullptr) return;
  ImGuiIO& io = ImGui::GetIO();
  const int index = static_cast<int>(press.scancode);
  if (index <= 0 || index >= IM_ARRAYSIZE(io.KeysDownDuration)) return;
  // A key held for a moment already: neither a fresh press nor, this frame, a repeat. Once the
  // key is up ImGui forgets it as usual; while it stays down ImGui counts on from here.
  if (io.KeysDownDuration[index] >= 0.0f) io.KeysDownDuration[index] = 1e-5f;
}

}  // namespace vesk::ui
