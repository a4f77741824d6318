#include "ui/manage/detections.h"

#include "core/log.h"

namespace vesk::ui {

bool profile_describes(const Profile& profile, const DetectedSettings& detected) {
  if (profile.credential != detected.credential) return false;
  switch (profile.auth_channel) {
    case AuthChannel::Minimax:
    case AuthChannel::Glm: {
      const auto endpoint = effective_endpoint(profile);
      return detected.base_url.has_value() && endpoint.has_value() && *detected.base_url == *endpoint;
    }
    case AuthChannel::Custom: return profile.base_url == detected.base_url;
    default: return !detected.base_url.has_value();
  }
}

void update_check_job(const std::function<UpdateOutcome()>& check_update, OneshotSender<UpdateOutcome> sender) {
  sender.send(check_update());
}

void detect_settings_job(const DetectSettings& detect, OneshotSender<std::optional<DetectedSettings>> sender) {
  auto detected = detect();
  sender.send(detected ? std::move(*detected) : std::nullopt);
}

void detect_unlisted_settings_job(const DetectSettings& detect, std::vector<Profile> profiles,
                                  OneshotSender<std::optional<DetectedSettings>> sender) {
  auto detected = detect();
  if (!detected || !detected->has_value()) {
    sender.send(std::nullopt);
    return;
  }
  for (const Profile& p : profiles) {
    if (profile_describes(p, **detected)) {
      sender.send(std::nullopt);
      return;
    }
  }
  sender.send(std::move(*detected));
}

void residual_models_job(const std::function<std::optional<ResidualModels>()>& detect_residual_models,
                         OneshotSender<std::optional<ResidualModels>> sender) {
  sender.send(detect_residual_models());
}

void clean_leftovers(ManageApp& app) {
  namespace T = log::target;
  if (!detect_residual_models()) {
    log::info(T::manage_components, "残留配置已不存在，无需清理");
    app.residue.reset();
    return;
  }
  if (auto cleaned = clean_residual_settings(); !cleaned) {
    log::error(T::manage_components, "清理残留配置失败: {}", cleaned.error().message());
    return;
  }
  log::info(T::manage_components, "已清理残留配置");
  app.residue.reset();
}

void drop_leftover_offer(ManageApp& app) {
  remove_banner(app.banners, CONFLICT_BANNER_ID);
  app.residue.reset();
}

}  // namespace vesk::ui
