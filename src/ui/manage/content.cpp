#include "ui/manage/content.h"

#include "ui/manage/banners.h"
#include "ui/manage/components.h"
#include "ui/manage/detail.h"
#include "ui/manage/list.h"
#include "ui/manage/mod.h"

namespace vesk::ui {

void manage_content_layout(ManageApp& app) {
  ImGui::Dummy(ImVec2(0, 8));
  const float height = ImGui::GetContentRegionAvail().y;
  manage_content(app, height);
}

void manage_content(ManageApp& app, float height) {
  const Palette p = palette(app.dark);
  if (content_shortcuts_enabled(app)) take_content_shortcuts(app);

  const float top = ImGui::GetCursorScreenPos().y;
  profile_list_panel(app, height);
  // The vertical separator: 6 points wide, a thin line down its middle.
  ImGui::SameLine(0, 4);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(6, height));
  paint_rect(ImGui::GetWindowDrawList(), ImVec2(at.x + 3, top), ImVec2(at.x + 3.5f, top + height), 0, TRANSPARENT,
             Stroke{0.5f, p.border});
  ImGui::SameLine(0, 8);
  detail_view(app, height);

  if (auto action = show_banners(app, p)) run_content_banner_action(app, *action);
}

}  // namespace vesk::ui
