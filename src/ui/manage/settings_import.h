// The import of settings found in Claude Code's settings file as a profile, which the welcome
// dialog and the import banner offer: the profile it builds, why settings cannot be held, and
// the import itself.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/claude.h"
#include "core/profile.h"

namespace vesk::ui {

struct ManageApp;

// The profile an import builds from detected settings, its id from the wall clock's seconds.
[[nodiscard]] Profile imported_profile(const DetectedSettings& detected, std::chrono::system_clock::time_point now);
// Why no profile can hold the detected settings: writing the imported profile would give
// settings of another credential, endpoint or channel (an API key or OAuth token with a base
// URL, a GLM token on another endpoint). None when the profile describes them.
[[nodiscard]] std::optional<std::string> import_refusal(const DetectedSettings& detected, const Profile& imported);
// The same for the profile an import of the detected settings builds.
[[nodiscard]] std::optional<std::string> import_refusal(const DetectedSettings& detected);
// Imports pending_migration: adds the profile (replacing one with the same id), makes it active,
// writes it into Claude Code's settings and saves. Settings no profile can hold are refused:
// nothing is added or written, an error banner says why, the offer is not made again in this
// window and the welcome dialog closes. A failed write puts the list and the active profile back
// as they were.
void import_detected_config(ManageApp& app);

}  // namespace vesk::ui
