/*
 * Records each window begun through begin_layer_window, with its layer, in the UI context's
 * per-frame list, which begin_layers empties. At the end of the frame, apply_layer_order brings
 * the recorded windows to the display front in ascending layer order, so the highest layer ends on
 * top, and then raises ImGui's active popups and tooltips above them. layer_of looks a window up
 * in the same list. Without a UI context, nothing is recorded or ordered.
 */
#include "ui/manage/layers.h"

#include <algorithm>
#include <vector>

#include <imgui_internal.h>

#include "ui/manage/ui_context.h"

namespace vesk::ui {
namespace {

constexpr ImGuiWindowFlags LAYER_FLAGS = ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings;

}  // namespace

bool begin_layer_window(Layer layer, const char* id, ImGuiWindowFlags flags) {
  const bool open = ImGui::Begin(id, nullptr, flags | LAYER_FLAGS);
  // The window is recorded even when Begin returns false, so that a collapsed or clipped window is
  // still put in order.
  if (UiContext* ctx = ui_context()) ctx->layer_windows.emplace_back(ImGui::GetCurrentWindow()->ID, layer);
  return open;
}

void end_layer_window() { ImGui::End(); }

void begin_layers() {
  if (UiContext* ctx = ui_context()) ctx->layer_windows.clear();
}

std::optional<Layer> layer_of(ImGuiID window_id) {
  if (UiContext* ctx = ui_context()) {
    for (const auto& [id, layer] : ctx->layer_windows) {
      if (id == window_id) return layer;
    }
  }
  return std::nullopt;
}

void apply_layer_order() {
  UiContext* ctx = ui_context();
  if (ctx == nullptr) return;
  // The copy leaves the context's list in begin order. The stable sort keeps begin order within a
  // layer, so of two windows in one layer the one begun later ends above.
  auto entries = ctx->layer_windows;
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& entry : entries) {
    if (ImGuiWindow* w = ImGui::FindWindowByID(entry.first)) ImGui::BringWindowToDisplayFront(w);
  }
  // ImGui's own floating windows (combo lists, context menus, tooltips) open from a layer and
  // stay above every layer.
  std::vector<ImGuiWindow*> floating;
  for (ImGuiWindow* w : GImGui->Windows) {
    // Child windows are drawn with their parents, and inactive windows are not shown this frame.
    if (!w->Active || (w->Flags & ImGuiWindowFlags_ChildWindow) != 0) continue;
    if ((w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0) floating.push_back(w);
  }
  for (ImGuiWindow* w : floating) ImGui::BringWindowToDisplayFront(w);
}

bool backdrop(Layer layer, const char* id, const char* click_id, ImU32 dim) {
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSize(screen, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  bool clicked = false;
  if (begin_layer_window(layer, id,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground |
                             ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing)) {
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), screen, dim);
    ImGui::SetCursorScreenPos(ImVec2(0, 0));
    // InvisibleButton takes no zero size, so with no display area nothing can be clicked.
    if (screen.x > 0 && screen.y > 0) clicked = ImGui::InvisibleButton(click_id, screen);
  }
  end_layer_window();
  // Popped after End, so the three pushed style vars held while the window began.
  ImGui::PopStyleVar(3);
  return clicked;
}

}  // namespace vesk::ui
