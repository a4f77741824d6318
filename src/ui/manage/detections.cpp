/*
 * Holds the bodies of the window's background jobs and the test for whether detected settings
 * already belong to a profile. Each job calls the function it is given once and sends the result
 * through its oneshot sender. detect_unlisted_settings_job filters the result with
 * profile_describes.
 */
#include "ui/manage/detections.h"

namespace vesk::ui {

// The credential must match exactly. Minimax and Glm then compare the detected base URL with
// effective_endpoint, and both must be present. Custom compares the optionals, so two absent URLs
// match. Every other channel matches only when no base URL was detected.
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
  // An error and the absence of settings both send nullopt.
  sender.send(detected ? std::move(*detected) : std::nullopt);
}

void detect_unlisted_settings_job(const DetectSettings& detect, std::vector<Profile> profiles,
                                  OneshotSender<std::optional<DetectedSettings>> sender) {
  auto detected = detect();
  if (!detected || !detected->has_value()) {
    sender.send(std::nullopt);
    return;
  }
  // The first profile that describes the settings cancels the report.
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

}  // namespace vesk::ui
