// The delete and welcome dialogs, drawn above the content, the sheet and the banners, and the
// import of detected settings that the welcome dialog and the import banner offer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "core/claude.h"
#include "core/profile.h"

namespace vesk::ui {

struct ManageApp;

// The delete confirmation: its keys (Escape, Tab, Enter, Space), then, unless they closed it,
// the backdrop and the card. Runs while delete_dialog_open.
void show_delete_dialog(ManageApp& app);
// Deletes the profile in pending_delete_id and saves; a failed save is logged and leaves the
// profile removed from the window's copy only.
void delete_pending_profile(ManageApp& app);

// The first-run greeting: a spinner until the detection answers, then the start button or the
// offer to import what it found. Runs while welcome_open.
void show_welcome_dialog(ManageApp& app);
// The first line of the welcome dialog's detected box, by channel.
[[nodiscard]] std::string_view detected_box_line(AuthChannel channel);

// The profile an import builds from detected settings, its id from the wall clock's seconds.
[[nodiscard]] Profile imported_profile(const DetectedSettings& detected, std::chrono::system_clock::time_point now);
// Why no profile can hold the detected settings: writing the imported profile would give
// settings of another credential, endpoint or channel (an API key or OAuth token with a base
// URL, a GLM token on another endpoint). None when the profile describes them.
[[nodiscard]] std::optional<std::string> import_refusal(const DetectedSettings& detected, const Profile& imported);
// Imports pending_migration: adds the profile (replacing one with the same id), makes it active,
// writes it into Claude Code's settings and saves. Settings no profile can hold are refused:
// nothing is added or written, an error banner says why, the offer is not made again in this
// window and the welcome dialog closes. A failed write puts the list and the active profile back
// as they were.
void import_detected_config(ManageApp& app);

// The delete button's fill while focused: the colour in linear RGBA, alpha included, times
// `factor`, converted back with clamping.
[[nodiscard]] ImU32 brighten_linear(ImU32 color, float factor);

}  // namespace vesk::ui
