// Switching to a profile from the window: the profile recorded as active, Claude Code's settings
// rewritten, the restart hint, the save and the window's caches; the "use" sequence of the detail
// view and the banners, which adds the test hints; and the small predicates about the selection
// and a profile's last test that the list, the detail view and the content share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/profile.h"

namespace vesk::ui {

struct ManageApp;

// Makes the profile the one Claude Code uses: records it as active (filling a missing
// fingerprint), writes Claude Code's settings, shows the restart hint, saves and updates the
// caches. An unknown id changes nothing; failures are logged and stop the sequence.
void switch_profile(ManageApp& app, std::string_view id);

// "使用": the last test's outcome taken before the switch, the switch, the failed-test banners
// dropped, then for a profile that takes a test the banner that says what its last test found.
void use_profile(ManageApp& app, std::string_view id);

// The hint a switch shows when the channel of the profile recorded as active changes; none when
// no profile was active or the channel stays.
[[nodiscard]] std::optional<std::string_view> restart_hint(std::optional<AuthChannel> old_channel,
                                                           AuthChannel new_channel);

// True when no profile is recorded as active or another one is.
[[nodiscard]] bool selected_is_not_active(const std::optional<std::string>& active_id, std::string_view selected_id);
// The stored outcome is fail (pass or warn) and was taken with the profile's current settings.
[[nodiscard]] bool last_test_failed(const Profile& profile);
[[nodiscard]] bool last_test_passed(const Profile& profile);
// Subscription and OAuth-token profiles take no connection test and show no test hints.
[[nodiscard]] bool is_login_channel(AuthChannel channel);

}  // namespace vesk::ui
