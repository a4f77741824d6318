#include "ui/manage/window_config.h"

#include "core/claude.h"
#include "core/log.h"
#include "ui/manage/dialogs.h"
#include "ui/manage/manage_app.h"

namespace vesk::ui {

bool take_outside_config_change(ManageApp& app) {
  if (!follow_config_file(app.config, log::target::manage)) return false;
  const auto& profiles = app.config.profiles;
  if (app.selected_id && find_profile(profiles, *app.selected_id) == nullptr) {
    app.selected_id = app.config.active;
    app.reveal_credential = false;
  }
  if (app.pending_delete_id && find_profile(profiles, *app.pending_delete_id) == nullptr) close_delete_dialog(app);
  app.settings_mtime_cache = settings_json_mtime();
  app.active_id_cache = detect_active_profile_id(profiles);
  return true;
}

Result<bool> change_window_config(ManageApp& app, const ConfigEdit& edit) {
  take_outside_config_change(app);
  return change_config(app.config, log::target::manage, edit);
}

}  // namespace vesk::ui
