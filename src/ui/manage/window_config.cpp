/*
 * Keeps the window's state in step with reloads of its configuration copy: every change first
 * takes outside edits, then runs the core edit, then applies the reloads that followed, detected
 * by comparing a reload counter with the last one taken.
 */
#include "ui/manage/window_config.h"

#include "core/claude.h"
#include "core/log.h"
#include "ui/manage/manage_app.h"

namespace vesk::ui {

void take_config_reloads(ManageApp& app) {
  // The counter test lets the updates below run once per reload however often this is called.
  if (app.config.reloads == app.reloads_taken) return;
  app.reloads_taken = app.config.reloads;
  const auto& profiles = app.config.profiles;
  // A missing or vanished selection falls back to the active profile and hides the credential
  // again.
  if (!app.selected_id || find_profile(profiles, *app.selected_id) == nullptr) {
    app.selected_id = app.config.active;
    app.reveal_credential = false;
  }
  app.settings_mtime_cache = settings_json_mtime();
  app.active_id_cache = detect_active_profile_id(profiles);
}

bool take_outside_config_change(ManageApp& app) {
  const bool changed = follow_config_file(app.config, log::target::manage) == FileFollow::Reloaded;
  take_config_reloads(app);
  return changed;
}

Result<bool> change_window_config(ManageApp& app, const ConfigEdit& edit) {
  take_outside_config_change(app);
  auto saved = change_config(app.config, log::target::manage, edit);
  take_config_reloads(app);
  return saved;
}

EffectOutcome put_in_effect_from_window(ManageApp& app, const ConfigEdit& edit, const ProfileEffect& effect) {
  take_outside_config_change(app);
  const EffectOutcome done = put_profile_in_effect(app.config, log::target::manage, edit, effect);
  take_config_reloads(app);
  return done;
}

}  // namespace vesk::ui
