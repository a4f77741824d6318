// The window's background jobs: the update check, the detection of settings no profile describes
// (or, at a first run, of any settings) and the check for leftover model names. Each runs on a
// worker thread of its own, sends exactly one message and ends.
#pragma once

#include <functional>
#include <vector>

#include "core/claude.h"
#include "core/channel.h"
#include "ui/manage/manage_app.h"

namespace vesk::ui {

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

// The "清理残留" offer: the leftovers were found when the window opened, and a switch or an import
// made since may have changed the settings. Cleaning looks again first and cleans only leftovers
// it still finds (the credential stays in any case, so cleaning under another provider's token
// would send that token to Anthropic); once a switch or an import has written the settings the
// offer is dropped.
void clean_leftovers(ManageApp& app);
void drop_leftover_offer(ManageApp& app);

}  // namespace vesk::ui
