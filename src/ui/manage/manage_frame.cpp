#include "ui/manage/manage_frame.h"

#include <utility>

#include <imgui_internal.h>

#include "ui/manage/content.h"
#include "ui/manage/dialogs.h"
#include "ui/manage/job_results.h"
#include "ui/manage/key_queue.h"
#include "ui/manage/layers.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/sheet.h"
#include "ui/manage/theme.h"
#include "ui/manage/ui_context.h"

namespace vesk::ui {
namespace {

void central_panel(ManageApp& app) {
  const Palette p = palette(app.dark);
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSize(io.DisplaySize, ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, p.panel_bg);
  if (begin_layer_window(
          Layer::Panel, "manage_panel",
          ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse)) {
    manage_content_layout(app);
  }
  end_layer_window();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

// Escape closes the innermost open thing: an open popup (a combo box's list, a row's context
// menu) before the sheet under it, which keeps what was typed into it. The popup takes the press,
// with whatever modifiers, so that nothing under it acts on it too.
void close_innermost_popup_on_escape(ManageApp& app) {
  ImGuiContext& g = *GImGui;
  if (g.OpenPopupStack.empty() || !app.keys.take(SDLK_ESCAPE)) return;
  ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
}

}  // namespace

void manage_window_update(ManageApp& app) {
  if (std::exchange(app.settings_change_seen, false)) notice_settings_change(app);
  apply_background_results(app);
  app.dark = app.services.is_dark_mode ? app.services.is_dark_mode() : false;
  apply_window_style(app.dark);
  central_panel(app);
  if (app.delete_dialog_open) show_delete_dialog(app);
  if (app.welcome_open) show_welcome_dialog(app);
}

void manage_frame_pass(ManageApp& app) {
  close_innermost_popup_on_escape(app);
  manage_window_update(app);
  if (app.sheet_open) edit_sheet(app);
}

ImDrawData* run_manage_frame(ManageApp& app) {
  ImGui::NewFrame();
  begin_layers();
  if (UiContext* ctx = ui_context()) {
    ctx->redraw_after.reset();
    ctx->expiry_after.reset();
  }
  manage_frame_pass(app);
  apply_layer_order();
  ImGui::Render();
  app.keys.clear();
  return ImGui::GetDrawData();
}

}  // namespace vesk::ui
