/*
 * Finds the UiContext through the current ImGui context and keeps only the earliest redraw ask of
 * a frame.
 */
#include "ui/manage/ui_context.h"

#include <algorithm>

namespace vesk::ui {

UiContext* ui_context() {
  if (ImGui::GetCurrentContext() == nullptr) return nullptr;
  return static_cast<UiContext*>(ImGui::GetIO().UserData);
}

namespace {

void ask(std::optional<std::chrono::steady_clock::duration>& asked, std::chrono::steady_clock::duration delay) {
  // Negative delays count as zero; asks of 2 s then 0.5 s keep 0.5 s.
  delay = std::max(delay, std::chrono::steady_clock::duration::zero());
  if (!asked || delay < *asked) asked = delay;
}

}  // namespace

void redraw_after(std::chrono::steady_clock::duration delay) {
  if (UiContext* ctx = ui_context()) ask(ctx->redraw_after, delay);
}

void redraw_at_expiry(std::chrono::steady_clock::duration delay) {
  UiContext* ctx = ui_context();
  if (ctx == nullptr) return;
  ask(ctx->redraw_after, delay);
  ask(ctx->expiry_after, delay);
}

}  // namespace vesk::ui
