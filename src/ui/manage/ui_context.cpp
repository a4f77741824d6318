#include "ui/manage/ui_context.h"

#include <algorithm>

namespace vesk::ui {

UiContext* ui_context() {
  if (ImGui::GetCurrentContext() == nullptr) return nullptr;
  return static_cast<UiContext*>(ImGui::GetIO().UserData);
}

void redraw_after(std::chrono::steady_clock::duration delay) {
  UiContext* ctx = ui_context();
  if (ctx == nullptr) return;
  delay = std::max(delay, std::chrono::steady_clock::duration::zero());
  if (!ctx->redraw_after || delay < *ctx->redraw_after) ctx->redraw_after = delay;
}

}  // namespace vesk::ui
