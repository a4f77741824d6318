#include "ui/manage/settings_import.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "ui/manage/banners.h"
#include "ui/manage/leftovers.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/window_config.h"

namespace vesk::ui {
namespace {

namespace T = log::target;

}  // namespace

Profile imported_profile(const DetectedSettings& d, std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  Profile p;
  p.id = fmt::format("imported_{}", std::max<std::int64_t>(seconds, 0));
  p.name = "导入的配置";
  p.auth_channel = d.auth_channel;
  p.credential = d.credential;
  p.base_url = d.base_url;
  switch (d.auth_channel) {
    case AuthChannel::AnthropicKey:
    case AuthChannel::AnthropicSubscription:
    case AuthChannel::AnthropicManualOAuth: p.default_model = d.model ? d.model : d.anthropic_model; break;
    case AuthChannel::Minimax:
    case AuthChannel::Glm:
    case AuthChannel::Custom:
      p.sonnet_model = d.sonnet_model;
      p.opus_model = d.opus_model;
      p.haiku_model = d.haiku_model;
      break;
  }
  return p;
}

std::optional<std::string> import_refusal(const DetectedSettings& detected, const Profile& imported) {
  // Writing replaces every key the detection reads, so what the settings held before does not
  // matter: the profile written into an empty document is what the detection would see.
  auto written = settings_with_profile(nlohmann::json::object(), imported);
  const std::optional<DetectedSettings> again = written ? settings_in_document(*written) : std::nullopt;
  if (again && again->credential == detected.credential && again->base_url == detected.base_url &&
      again->auth_channel == detected.auth_channel) {
    return std::nullopt;
  }
  if (again && detected.base_url && !again->base_url) return std::string("该配置带有 vesk 无法保存的 Base URL");
  if (again && detected.base_url && again->base_url) {
    return fmt::format("vesk 的{} 配置只能使用官方 Base URL", auth_channel_label(detected.auth_channel));
  }
  return std::string("vesk 无法保存该配置");
}

std::optional<std::string> import_refusal(const DetectedSettings& detected) {
  // The id, the one thing the clock gives, is not written into the settings.
  return import_refusal(detected, imported_profile(detected, std::chrono::system_clock::time_point{}));
}

void import_detected_config(ManageApp& app) {
  if (!app.pending_migration) return;
  const DetectedSettings detected = std::move(*app.pending_migration);
  app.pending_migration.reset();

  Profile profile = imported_profile(detected, app.clock.wall());
  if (auto reason = import_refusal(detected, profile)) {
    log::error(T::manage_dialogs, "导入失败 - {}", *reason);
    push_banner(app, banner_import_refused(app.clock, *reason));
    // The settings stay as they are, so the offer would only be refused again: it is done for
    // this window, and the welcome dialog gives way to the banner that says why.
    close_banner(app, std::string(MIGRATION_BANNER_ID));
    app.welcome_open = false;
    return;
  }

  const std::string id = profile.id;
  // What a failed write puts back: the active profile and the profile the import replaced.
  std::optional<std::string> previous_active;
  std::optional<Profile> replaced;
  const auto edit = [&](LoadedConfig& c) {
    previous_active = c.active;
    replaced.reset();
    if (const Profile* existing = find_profile(c.profiles, id)) replaced = *existing;
    upsert_profile(c, profile);
    c.active = id;
    return true;
  };
  const EffectOutcome done = put_in_effect_from_window(
      app, edit,
      ProfileEffect{
          .profile = [](const LoadedConfig& c) { return active_profile(c); },
          .write = write_claude_settings,
          .write_failed =
              [](const Error& e) {
                log::error(T::manage_dialogs, "导入失败 - 写入 settings.json 错误: {}", e.message());
                return false;
              },
          .save_failed =
              [](const Error& e) { log::error(T::manage_dialogs, "导入失败 - 保存配置错误: {}", e.message()); },
          .after_save = false,
          .name = profile.name,
      });
  if (!done.written) {
    LoadedConfig& c = app.config;
    if (replaced) *find_profile(c.profiles, id) = std::move(*replaced);
    else remove_profile(c, id);
    c.active = previous_active;
    return;
  }
  // The settings now hold the imported profile: the leftovers found at the opening are gone.
  drop_leftover_offer(app);

  if (!done.saved) return;
  app.selected_id = id;
  app.settings_mtime_cache = settings_json_mtime();
  app.active_id_cache = id;
  app.welcome_open = false;
}

}  // namespace vesk::ui
