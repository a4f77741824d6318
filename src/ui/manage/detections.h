// The window's background jobs: the update check, the detection of settings no profile describes
// (or, at a first run, of any settings) and the check for leftover model names. Each runs on a
// worker thread of its own, sends exactly one message and ends.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "core/channel.h"
#include "core/claude.h"
#include "core/error.h"
#include "core/updater.h"

namespace vesk::ui {

// What the update check answers: a newer version, none, or the failure.
using UpdateOutcome = Result<std::optional<VersionInfo>>;

// Whether a profile describes the detected settings: the same credential, and an endpoint that
// matches by the profile's channel.
[[nodiscard]] bool profile_describes(const Profile& profile, const DetectedSettings& detected);

using DetectSettings = std::function<Result<std::optional<DetectedSettings>>()>;

void update_check_job(const std::function<UpdateOutcome()>& check_update, OneshotSender<UpdateOutcome> sender);
// Sends the detected settings, none for no settings or an error.
void detect_settings_job(const DetectSettings& detect, OneshotSender<std::optional<DetectedSettings>> sender);
// Sends the detected settings only when no profile of the list describes them.
void detect_unlisted_settings_job(const DetectSettings& detect, std::vector<Profile> profiles,
                                  OneshotSender<std::optional<DetectedSettings>> sender);
void residual_models_job(const std::function<std::optional<ResidualModels>()>& detect_residual_models,
                         OneshotSender<std::optional<ResidualModels>> sender);

}  // namespace vesk::ui
