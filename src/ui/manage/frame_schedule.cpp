#include "ui/manage/frame_schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/manage/ui_context.h"

namespace vesk::ui {
namespace {

// The text cursor's blink: ImGui shows it while its timer is at most 0 or its phase within a
// 1.2 s period is at most 0.8 s.
constexpr float BLINK_PERIOD = 1.20f;
constexpr float BLINK_SHOWN = 0.80f;

template <class T>
void mix(std::size_t& h, const T* data, std::size_t count) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), count * sizeof(T));
  h = h * 1099511628211ULL ^ std::hash<std::string_view>{}(bytes);
}

// ImGui wants the next frame whatever the last one showed: a mouse button is held (drags run on
// frame time), or a window that sizes itself was measured hidden and shows in a coming frame. A
// held key needs none: it repeats as the desktop sends its presses (platform/key_feed.h).
bool gui_wants_next_frame() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  for (const bool down : g.IO.MouseDown) {
    if (down) return true;
  }
  for (const ImGuiWindow* w : g.Windows) {
    if (w->Active &&
        (w->HiddenFramesCanSkipItems > 0 || w->HiddenFramesCannotSkipItems > 0 || w->HiddenFramesForRenderOnly > 0)) {
      return true;
    }
  }
  return false;
}

// How soon the text cursor of the field being edited turns on or off; none while no field is.
std::optional<std::chrono::steady_clock::duration> cursor_blink_after() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (!g.IO.ConfigInputTextCursorBlink || g.ActiveId == 0 || g.InputTextState.ID != g.ActiveId) return std::nullopt;
  const float anim = g.InputTextState.CursorAnim;
  float until = 0;
  if (anim <= 0) {
    until = -anim + BLINK_SHOWN;
  } else {
    const float phase = std::fmod(anim, BLINK_PERIOD);
    until = phase <= BLINK_SHOWN ? BLINK_SHOWN - phase : BLINK_PERIOD - phase;
  }
  // Just past the turn, so that the frame drawn then shows it.
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<float>(until)) +
         std::chrono::milliseconds(1);
}

// ImGui's display: 0 x 0 when the input translator found the window minimised.
bool display_empty() {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  return size.x <= 0 || size.y <= 0;
}

}  // namespace

bool FrameSchedule::change(WindowPresence presence) {
  settle_frames_ = std::max(settle_frames_, SETTLE_FRAMES);
  return presence.shown;
}

NextFrame FrameSchedule::after_frame(std::size_t fingerprint, bool input_waiting, WindowPresence presence,
                                     const UiContext& views) {
  const bool differs = fingerprint != drawn_fingerprint_;
  drawn_fingerprint_ = fingerprint;
  differing_ = differs ? differing_ + 1 : 0;
  const bool settling = settle_frames_ > 0;
  if (settling) --settle_frames_;
  // Nobody sees it: ImGui's counters of windows measured hidden run on forever at 0 x 0.
  if (!presence.shown || display_empty()) return {};
  // Without the focus a frame that differs is drawn while the layout settles, not while an
  // animation goes on.
  const bool still_differs = differs && (presence.focused || differing_ <= SETTLE_FRAMES);
  if (settling || still_differs || input_waiting || gui_wants_next_frame()) return NextFrame{true, std::nullopt};
  // Without the focus nobody watches an animation or a cursor, but a banner left after its time
  // would tell what no longer holds.
  std::optional<std::chrono::steady_clock::duration> after = presence.focused ? views.redraw_after : views.expiry_after;
  if (auto blink = cursor_blink_after(); presence.focused && blink && (!after || *blink < *after)) after = blink;
  if (after && *after <= std::chrono::steady_clock::duration::zero()) return NextFrame{true, std::nullopt};
  return NextFrame{false, after};
}

std::size_t frame_fingerprint(const ImDrawData* draw_data) {
  std::size_t h = static_cast<std::size_t>(ImGui::GetMouseCursor()) + 1;
  if (draw_data == nullptr) return h;
  const float frame[6] = {draw_data->DisplayPos.x,  draw_data->DisplayPos.y,       draw_data->DisplaySize.x,
                          draw_data->DisplaySize.y, draw_data->FramebufferScale.x, draw_data->FramebufferScale.y};
  mix(h, frame, 6);
  for (int i = 0; i < draw_data->CmdListsCount; ++i) {
    const ImDrawList* list = draw_data->CmdLists[i];
    mix(h, list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size));
    mix(h, list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      const std::uintptr_t fields[5] = {reinterpret_cast<std::uintptr_t>(cmd.TextureId), cmd.VtxOffset, cmd.IdxOffset,
                                        cmd.ElemCount, reinterpret_cast<std::uintptr_t>(cmd.UserCallback)};
      mix(h, &cmd.ClipRect, 1);
      mix(h, fields, 5);
    }
  }
  return h;
}

void restart_cursor_blink() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId) g.InputTextState.CursorAnimReset();
}

}  // namespace vesk::ui
