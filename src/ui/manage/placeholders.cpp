// Parts of the window that are laid out by their own modules once those are written: until then
// each is the smallest stand-in that keeps the window's layout and flow (an empty column, a
// dialog that draws nothing, an operation that does nothing).
#include <imgui.h>

#include "ui/clipboard.h"
#include "ui/manage/content.h"
#include "ui/manage/detail.h"
#include "ui/manage/dialogs.h"
#include "ui/manage/form.h"
#include "ui/manage/list.h"
#include "ui/manage/mod.h"
#include "ui/manage/switching.h"
#include "ui/window_update.h"

namespace vesk::ui {

void profile_list_panel(ManageApp& /*app*/, float height) {
  ImGui::BeginChild("profile_list", ImVec2(PROFILE_LIST_WIDTH, height), false, ImGuiWindowFlags_NoScrollbar);
  ImGui::EndChild();
}

void detail_view(ManageApp& /*app*/, float height) {
  ImGui::BeginChild("detail_view", ImVec2(DETAIL_VIEW_WIDTH, height), false, ImGuiWindowFlags_NoScrollbar);
  ImGui::EndChild();
}

void show_delete_dialog(ManageApp& /*app*/) {}
void show_welcome_dialog(ManageApp& /*app*/) {}
void import_detected_config(ManageApp& /*app*/) {}

void take_content_shortcuts(ManageApp& /*app*/) {}
void run_content_banner_action(ManageApp& /*app*/, const std::string& /*action_id*/) {}

void switch_profile(ManageApp& /*app*/, std::string_view /*id*/) {}

void download_and_install_from_window(VersionInfo /*info*/) {}

}  // namespace vesk::ui
