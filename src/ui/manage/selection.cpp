/*
 * Tracks the selection by profile id rather than by position, so it follows a profile when the
 * list is reordered and finds nothing once that profile is gone. Each move turns the id into an
 * index, steps with wraparound and stores the new id. Reordering goes through
 * change_window_config, and a delete request only opens the dialog once can_delete_profile agrees.
 */
#include "ui/manage/selection.h"

#include <cstddef>
#include <optional>

#include "core/log.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/switching.h"
#include "ui/manage/window_config.h"

namespace vesk::ui {
namespace {

namespace T = log::target;

void select_index(ManageApp& app, std::size_t i) {
  // i must be below the list's size; every new selection hides the credential again.
  app.selected_id = app.config.profiles[i].id;
  app.reveal_credential = false;
}

}  // namespace

std::optional<std::size_t> selected_index(const ManageApp& app) {
  if (!app.selected_id) return std::nullopt;
  const auto& list = app.config.profiles;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].id == *app.selected_id) return i;
  }
  return std::nullopt;
}

const Profile* selected_profile(const ManageApp& app) {
  if (!app.selected_id) return nullptr;
  return find_profile(app.config.profiles, *app.selected_id);
}

void select_previous(ManageApp& app) {
  const std::size_t n = app.config.profiles.size();
  if (n == 0) return;
  const auto i = selected_index(app);
  // With three profiles and nothing selected, or the first one selected, this gives index 2.
  select_index(app, !i || *i == 0 ? n - 1 : *i - 1);
}

void select_next(ManageApp& app) {
  const std::size_t n = app.config.profiles.size();
  if (n == 0) return;
  const auto i = selected_index(app);
  // 1 % n is the second profile, or index 0 when n is 1; from the last of three, (2 + 1) % 3 wraps
  // to 0.
  select_index(app, i ? (*i + 1) % n : 1 % n);
}

void move_profile_and_save(ManageApp& app, const std::string& id, bool up) {
  auto saved = change_window_config(
      app, [&](LoadedConfig& c) { return up ? move_profile_up(c.profiles, id) : move_profile_down(c.profiles, id); });
  // A failed save is only logged; nothing is rolled back here.
  if (!saved) log::error(T::manage_list, "保存配置失败: {}", saved.error().message());
}

void move_selected(ManageApp& app, bool up) {
  if (!app.selected_id) return;
  move_profile_and_save(app, std::string(*app.selected_id), up);
}

bool can_delete_profile(const LoadedConfig& config, std::string_view id) {
  return selected_is_not_active(config.active, id) && config.profiles.size() >= 2 &&
         find_profile(config.profiles, id) != nullptr;
}

bool can_delete_selected(const ManageApp& app) {
  return app.selected_id && can_delete_profile(app.config, *app.selected_id);
}

void request_delete_selected(ManageApp& app) {
  if (!can_delete_selected(app)) return;
  app.pending_delete_id = app.selected_id;
  app.delete_dialog_open = true;
  app.delete_focus = 0;
}

}  // namespace vesk::ui
